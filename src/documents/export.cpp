/*
 * Turns a Markdown file inside a project directory into DOCX bytes, and builds the name and header
 * value for its download. The export resolves the root first, then the file against it, checks
 * containment, reads the whole file, validates its UTF-8 and hands it to markdown_to_docx with the
 * caller's images. The path and name helpers work on the strings alone, so they also answer for a
 * path that does not exist.
 */
#include "documents/export.hpp"

#include "documents/docx_package.hpp"
#include "files/resolve.hpp"
#include "util/utf8.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace kestrova::documents {
namespace {

namespace fs = std::filesystem;

std::string_view last_component(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool is_markdown_path(std::string_view path) {
    const std::string_view name = last_component(path);
    const std::size_t dot = name.rfind('.');
    // A dot at the very start belongs to the name, so ".md" is refused while ".a.md" passes.
    if (name == ".." || dot == std::string_view::npos || dot == 0) return false;
    std::string extension(name.substr(dot + 1));
    // Only ASCII letters lower-case to "md".
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == "md";
}

std::string download_name(std::string_view path) {
    const std::string_view name = last_component(path);
    const std::size_t dot = name.rfind('.');
    std::string_view stem = name == ".." || dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
    // A path ending in a slash has an empty last component and so becomes "document.docx";
    // "notes/a.b.md" becomes "a.b.docx".
    if (stem.empty() || stem == "." || stem == ".." || !utf8::is_valid(stem)) stem = "document";
    return std::string(stem) + ".docx";
}

std::string attachment_disposition(std::string_view name) {
    std::string plain;
    std::string encoded;
    // The loop runs over bytes, not characters: a two-byte "é" gives "__" in the plain form and
    // "%C3%A9" in the encoded one.
    for (unsigned char c : name) {
        const bool unsafe = c < 0x20 || c == 0x7F || c == '"' || c == '\\';
        if (!unsafe) plain.push_back(c >= 0x80 ? '_' : static_cast<char>(c));
        if (std::isalnum(c) || std::string_view("-._~").find(static_cast<char>(c)) != std::string_view::npos) {
            encoded.push_back(static_cast<char>(c));
        } else if (!unsafe || c >= 0x80) {
            static constexpr char hex[] = "0123456789ABCDEF";
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 0xF];
        }
    }
    return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + encoded;
}

std::expected<std::string, DocxError> export_markdown_file(std::string_view project, std::string_view path,
                                                           std::vector<MermaidImage> images) {
    using Kind = DocxError::Kind;
    std::error_code ec;
    const fs::path root = fs::canonical(fs::path(project), ec);
    if (ec) return std::unexpected(DocxError{Kind::project_root_invalid});
    // canonical fails on a missing path and resolves symbolic links, so the containment check
    // below compares real locations.
    const fs::path file = fs::canonical(files::join_request_path(root.string(), path), ec);
    if (ec) return std::unexpected(DocxError{Kind::file_missing});
    if (!files::is_within(file, root)) return std::unexpected(DocxError{Kind::outside_project});

    std::ifstream in(file, std::ios::binary);
    const std::string markdown{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A stream that did not open yields an empty string above, which would otherwise be converted
    // as an empty document.
    if (!in.is_open() || in.bad()) {
        return std::unexpected(DocxError{Kind::file_read, std::make_error_code(std::errc::io_error).message()});
    }
    if (!utf8::is_valid(markdown))
        return std::unexpected(DocxError{Kind::file_read, "stream did not contain valid UTF-8"});
    return markdown_to_docx(markdown, std::move(images));
}

}  // namespace kestrova::documents
