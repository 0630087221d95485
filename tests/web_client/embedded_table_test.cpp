/*
 * Compares the asset table built into the program with the web/ folder it was made from. The first
 * test counts the files on disk, then walks the table and reads each source file again to check
 * its digest, type and both compressed forms. The second test checks that names under /assets/
 * contain the start of their digest. Both need the source tree at hand, and they fail when web/
 * has changed since the table was built.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>

#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include "support/pattern.hpp"
#include "support/test_paths.hpp"
#include "web_client/asset.hpp"
#include "web_client/gunzip.hpp"

namespace kestrova::web_client {
namespace {

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives lowercase hex, two digits for each byte, which is the form the table's digests have.
std::string sha256_hex(std::string_view data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    std::string out;
    // Two hex digits and the closing null.
    char buf[3];
    for (unsigned i = 0; i < len; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", md[i]);
        out += buf;
    }
    return out;
}

using test::gunzip;

std::string unbrotli(std::string_view in) {
    std::string out(1 << 22, '\0');
    // On entry size holds the room in out, 4 MiB; the decoder replaces it with the number of bytes
    // written, to which out is then cut.
    std::size_t size = out.size();
    EXPECT_EQ(BrotliDecoderDecompress(in.size(), reinterpret_cast<const uint8_t*>(in.data()), &size,
                                      reinterpret_cast<uint8_t*>(out.data())),
              BROTLI_DECODER_RESULT_SUCCESS);
    out.resize(size);
    return out;
}

// The table the build made from web/: every file, in route order, with its
// digest, type and bytes.
TEST(EmbeddedAssets, TableMatchesTheWebFolder) {
    auto table = embedded_assets();
    const std::filesystem::path web = kestrova::test::source_dir() / "web";
    std::size_t files = 0;
    // Only the file's own name is tested for a leading dot, so a file inside a dot folder still
    // counts.
    for (const auto& f : std::filesystem::recursive_directory_iterator(web))
        if (f.is_regular_file() && !f.path().filename().string().starts_with('.')) ++files;
    // With equal counts, and each entry matched to its source below, the table can hardly miss a
    // file.
    ASSERT_EQ(table.size(), files);
    EXPECT_TRUE(std::is_sorted(table.begin(), table.end(),
                               [](const EmbeddedAsset& a, const EmbeddedAsset& b) { return a.route < b.route; }));

    const std::map<std::string, std::string> types = {
        {".js", "text/javascript"}, {".css", "text/css"},  {".html", "text/html"},   {".json", "application/json"},
        {".svg", "image/svg+xml"},  {".png", "image/png"}, {".ico", "image/x-icon"}, {".woff2", "font/woff2"},
    };
    for (const auto& a : table) {
        SCOPED_TRACE(std::string(a.route));
        // The leading slash has to go: joining a path with an absolute one would drop web
        // altogether.
        std::filesystem::path source = web / std::string(a.route.substr(1));
        EXPECT_EQ(std::filesystem::path(std::string(a.source_path)), source);
        std::string content = read_file(source);
        EXPECT_EQ(a.digest, sha256_hex(content));
        // An extension missing from the map makes at() throw, so a new kind of file needs a line
        // in types.
        EXPECT_EQ(a.content_type, types.at(source.extension().string()));
        EXPECT_EQ(a.stored_compressed ? unbrotli(a.stored) : std::string(a.stored), content);
        // The gzip form clients without brotli get, made by the build for every compressed file.
        if (a.stored_compressed) {
            EXPECT_EQ(gunzip(a.gzip), content);
        } else {
            EXPECT_TRUE(a.gzip.empty());
        }
        bool text = a.content_type.starts_with("text/") || a.content_type == "application/json" ||
                    a.content_type == "image/svg+xml";
        // Binary types must be stored as they are. Text types may be stored either way, so nothing
        // is demanded of them here.
        if (!text) {
            EXPECT_FALSE(a.stored_compressed);
        }
    }
    auto has = [&](std::string_view route) {
        return std::any_of(table.begin(), table.end(), [&](const EmbeddedAsset& a) { return a.route == route; });
    };
    for (auto route : {"/index.html", "/sw.js", "/manifest.json", "/favicon.ico"}) EXPECT_TRUE(has(route)) << route;
}

// Browsers keep /assets/ files for a year, so a changed file must get a new
// name: each carries the start of its digest (tools/hash-web-assets renames).
TEST(EmbeddedAssets, AssetNamesCarryTheirDigest) {
    for (const auto& a : embedded_assets()) {
        if (!a.route.starts_with("/assets/")) continue;
        std::string route(a.route);
        // For "/assets/app-1a2b3c4d.js" group 1 is "1a2b3c4d", the eight hex digits between the
        // last hyphen and the extension.
        auto m = test::match_groups(route, R"(/assets/.+-([0-9a-f]{8})\.[a-z0-9]+)");
        ASSERT_TRUE(m) << route;
        EXPECT_EQ((*m)[1], a.digest.substr(0, 8)) << route << ": run tools/hash-web-assets";
    }
}

}  // namespace
}  // namespace kestrova::web_client
