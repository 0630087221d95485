// Build-time generator of the embedded web client.
//
//   embed_web_assets <web folder> <output folder>
//
// Writes three files into the output folder: web_assets.bin (every file's stored
// bytes, one after another), web_assets.S (pulls the blob into the executable
// with .incbin, so no giant array goes through the compiler) and web_assets.cpp
// (the table of routes, digests, content types and offsets into the blob,
// sorted by route). Text formats are stored brotli-compressed when that makes
// them smaller; for those the blob also holds the gzip form the server answers
// clients without brotli, made here so that no start of the server pays for it.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <zlib.h>

namespace fs = std::filesystem;

namespace {

struct Type {
    const char* content_type;
    bool compressible;
};

const std::map<std::string, Type> content_types = {
    {".js", {"text/javascript", true}},
    {".css", {"text/css", true}},
    {".html", {"text/html", true}},
    {".json", {"application/json", true}},
    {".svg", {"image/svg+xml", true}},
    {".png", {"image/png", false}},
    {".ico", {"image/x-icon", false}},
    {".ttf", {"font/ttf", false}},
    {".woff", {"application/font-woff", false}},
    {".woff2", {"font/woff2", false}},
};

struct Entry {
    std::string route;
    fs::path source;
    std::string digest;
    const char* content_type;
    std::size_t offset = 0, size = 0;
    bool compressed = false;
    std::size_t gzip_offset = 0, gzip_size = 0;
};

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream buf;
    buf << in.rdbuf();
    if (!in) throw std::runtime_error("cannot read " + p.string());
    return buf.str();
}

void write_file(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) throw std::runtime_error("cannot write " + p.string());
}

std::string sha256_hex(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out.push_back(hex[md[i] >> 4]);
        out.push_back(hex[md[i] & 15]);
    }
    return out;
}

std::string brotli(const std::string& data) {
    std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                               reinterpret_cast<const uint8_t*>(data.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        throw std::runtime_error("brotli compression failed");
    out.resize(size);
    return out;
}

// gzip at the highest level, as the server answers "Content-Encoding: gzip".
std::string gzip(const std::string& data) {
    z_stream zs{};
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("gzip compression failed");
    std::string out(deflateBound(&zs, data.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("gzip compression failed");
    return out;
}

// A C++ string literal of arbitrary bytes.
std::string literal(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20 || c >= 0x7f || c == '?') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out + "\"";
}

int run(const fs::path& web, const fs::path& out_dir) {
    std::vector<Entry> entries;
    for (const auto& f : fs::recursive_directory_iterator(web)) {
        if (!f.is_regular_file()) continue;
        auto rel = fs::relative(f.path(), web);
        if (rel.filename().string().starts_with('.')) continue;
        auto type = content_types.find(rel.extension().string());
        if (type == content_types.end()) {
            std::cerr << "embed_web_assets: no content type for " << rel.string()
                      << " (add its extension to the table)\n";
            return 1;
        }
        entries.push_back({"/" + rel.generic_string(), fs::absolute(f.path()), {}, type->second.content_type});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.route < b.route; });

    std::string blob;
    for (auto& e : entries) {
        std::string content = read_file(e.source);
        e.digest = sha256_hex(content);
        std::string stored = content;
        if (content_types.at(e.source.extension().string()).compressible) {
            std::string packed = brotli(content);
            if (packed.size() < content.size()) {
                stored = std::move(packed);
                e.compressed = true;
            }
        }
        e.offset = blob.size();
        e.size = stored.size();
        blob += stored;
        if (e.compressed) {
            std::string gzipped = gzip(content);
            e.gzip_offset = blob.size();
            e.gzip_size = gzipped.size();
            blob += gzipped;
        }
    }

    fs::create_directories(out_dir);
    auto blob_path = fs::absolute(out_dir / "web_assets.bin");
    write_file(blob_path, blob);

    std::string incbin = blob_path.string();
    std::string escaped;
    for (char c : incbin) {
        if (c == '"' || c == '\\') escaped.push_back('\\');
        escaped.push_back(c);
    }
    write_file(out_dir / "web_assets.S",
               "# Generated by embed_web_assets; do not edit.\n"
               "    .section .rodata.kestrova_web_blob,\"a\",%progbits\n"
               "    .globl kestrova_web_blob\n"
               "    .type kestrova_web_blob, %object\n"
               "    .balign 16\n"
               "kestrova_web_blob:\n"
               "    .incbin \"" +
                   escaped +
                   "\"\n"
                   "    .byte 0\n"
                   "    .size kestrova_web_blob, . - kestrova_web_blob\n"
                   "    .section .note.GNU-stack,\"\",%progbits\n");

    std::ostringstream cpp;
    cpp << "// Generated by embed_web_assets; do not edit.\n"
        << "#include \"web_client/asset.hpp\"\n\n"
        << "// The stored bytes, followed by one zero byte so that an empty client still links.\n"
        << "extern \"C\" const char kestrova_web_blob[" << blob.size() + 1 << "];\n\n"
        << "namespace kestrova::web_client {\n"
        << "namespace {\n"
        << "constexpr EmbeddedAsset asset_list[] = {\n";
    for (const auto& e : entries) {
        cpp << "    {" << literal(e.route) << ", " << literal(e.source.string()) << ", " << literal(e.digest) << ", "
            << literal(e.content_type) << ", {kestrova_web_blob + " << e.offset << ", " << e.size << "}, "
            << (e.compressed ? "true" : "false");
        if (e.compressed) cpp << ", {kestrova_web_blob + " << e.gzip_offset << ", " << e.gzip_size << "}";
        cpp << "},\n";
    }
    if (entries.empty()) cpp << "    {},\n";
    cpp << "};\n"
        << "}  // namespace\n\n"
        << "std::span<const EmbeddedAsset> embedded_assets() noexcept {\n"
        << "    return std::span<const EmbeddedAsset>(asset_list, " << entries.size() << ");\n"
        << "}\n\n"
        << "}  // namespace kestrova::web_client\n";
    write_file(out_dir / "web_assets.cpp", cpp.str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: embed_web_assets <web folder> <output folder>\n";
        return 2;
    }
    try {
        return run(argv[1], argv[2]);
    } catch (const std::exception& e) {
        std::cerr << "embed_web_assets: " << e.what() << "\n";
        return 1;
    }
}
