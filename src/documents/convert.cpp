/*
 * Converts a document into Markdown or plain text files inside a project's "docs" folder. A
 * document already in the project is first resolved, checked to lie inside it and read whole; from
 * there it takes the same path as data handed in directly. That path opens the folder, derives a
 * file name stem, picks a converter by extension and writes the result. New files and folders are
 * created relative to an open directory descriptor, and a taken name moves on to the next number.
 * Failures travel back as DocxError values.
 */
#include "documents/convert.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>

#include "documents/docx_reader.hpp"
#include "documents/spreadsheet.hpp"
#include "files/resolve.hpp"
#include "platform/fd.hpp"
#include "util/os_error.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8.hpp"

namespace kestrova::documents {
namespace {

namespace fs = std::filesystem;

// The last component, or nothing for an empty name and "..".
std::optional<std::string_view> final_component(std::string_view name) {
    // Both separators count on every platform, so "a\b/c.txt" gives "c.txt", while "dir/" ends in
    // an empty component and gives nothing.
    const std::size_t slash = name.find_last_of("/\\");
    const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    if (last.empty() || last == "..") return std::nullopt;
    return last;
}

// Where the extension's "." is, when there is one.
std::optional<std::size_t> extension_dot(std::string_view component) {
    // The last dot decides: "a.tar.gz" gives 5, so the extension is "gz". A dot at position 0, as
    // in ".profile", belongs to the name.
    const std::size_t dot = component.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return dot;
}

DocxError io_error(int error_number) { return DocxError{DocxError::Kind::io, util::os_error_text(error_number)}; }

// The project's "docs" folder, opened without following a link at its end
// and known to lie inside the project.
std::expected<platform::Fd, DocxError> open_docs_folder(const fs::path& project) {
    std::error_code ec;
    const fs::path docs = project / "docs";
    // The folder has to exist before fs::canonical can resolve it. A folder that is already there
    // is no error.
    fs::create_directories(docs, ec);
    if (ec) return std::unexpected(DocxError{DocxError::Kind::io, util::os_error_text(ec.value())});
    const fs::path root = fs::canonical(project, ec);
    if (ec) return std::unexpected(io_error(ec.value()));
    const fs::path resolved = fs::canonical(docs, ec);
    if (ec) return std::unexpected(io_error(ec.value()));
    // Compares the two resolved paths, so a "docs" that is a link is judged by where it leads.
    if (!files::is_within(resolved, root)) {
        return std::unexpected(DocxError{DocxError::Kind::io, "the docs folder lies outside the project"});
    }
    // The resolved path no longer ends in a link, so O_NOFOLLOW makes the open fail if one has
    // been put in its place since. Later steps work from this descriptor and do not look the path
    // up again.
    platform::Fd folder(::open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return std::unexpected(io_error(errno));
    return folder;
}

// For the stem "report" and the extension "md", n = 0 gives "report.md" and n = 2 gives
// "report-2.md"; without an extension the latter is "report-2".
std::string numbered(std::string_view stem, std::uint64_t n, std::string_view extension) {
    std::string name(stem);
    if (n > 0) name += "-" + std::to_string(n);
    if (!extension.empty()) name += "." + std::string(extension);
    return name;
}

// The system calls take C strings, so a null byte would cut the name short and create something
// other than the name reported back.
bool valid_file_name(std::string_view name) { return name.find('\0') == std::string_view::npos; }

// Creates "{stem}.{ext}", else "{stem}-1.{ext}", "{stem}-2.{ext}", ... in
// `folder`: the first name nothing holds, taken in the same step as it is
// created, so that no link and no concurrent writer is ever written through.
std::expected<std::pair<platform::Fd, std::string>, DocxError> create_free_file(int folder, std::string_view stem,
                                                                                std::string_view extension) {
    for (std::uint64_t n = 0;; ++n) {
        std::string name = numbered(stem, n, extension);
        if (!valid_file_name(name)) return std::unexpected(io_error(EINVAL));
        platform::Fd fd(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (fd) return std::pair{std::move(fd), std::move(name)};
        // Only a taken name is worth another number; another error, such as a missing permission,
        // would come back for every n.
        if (errno != EEXIST) return std::unexpected(io_error(errno));
    }
}

// Numbers names like create_free_file, but needs two steps, since mkdirat returns no descriptor.
// The open that follows refuses a link, in case the new folder was swapped for one in between.
std::expected<std::pair<platform::Fd, std::string>, DocxError> create_free_folder(int folder, std::string_view stem) {
    for (std::uint64_t n = 0;; ++n) {
        std::string name = numbered(stem, n, "");
        if (!valid_file_name(name)) return std::unexpected(io_error(EINVAL));
        if (::mkdirat(folder, name.c_str(), 0755) != 0) {
            if (errno == EEXIST) continue;
            return std::unexpected(io_error(errno));
        }
        platform::Fd fd(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) return std::unexpected(io_error(errno));
        return std::pair{std::move(fd), std::move(name)};
    }
}

// A single write may take fewer bytes than offered, so the view shrinks by what was accepted until
// nothing is left. An interrupted call is repeated with the same bytes.
std::expected<void, DocxError> write_all(const platform::Fd& fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(io_error(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Writes one new file; answers its name within `folder`.
std::expected<std::string, DocxError> write_new_file(int folder, std::string_view stem, std::string_view extension,
                                                     std::string_view bytes) {
    auto created = create_free_file(folder, stem, extension);
    if (!created) return std::unexpected(created.error());
    if (auto written = write_all(created->first, bytes); !written) return std::unexpected(written.error());
    return std::move(created->second);
}

// Sheets that clean up to the same name are told apart by a count: Data, Data-2, Data-3.
class DistinctNames {
public:
    // The count belongs to the cleaned name exactly as spelled. For sheets that clean up to Data,
    // Data and Data-2, the last two both come out as "Data-2"; create_free_file then settles the
    // clash with "Data-2-1.md".
    std::string take(const std::string& name) {
        const std::uint64_t count = ++counts_[name];
        return count == 1 ? name : name + "-" + std::to_string(count);
    }

private:
    std::map<std::string, std::uint64_t> counts_;
};

std::expected<std::vector<std::string>, DocxError> write_workbook(int docs, const std::string& stem,
                                                                  const std::vector<SheetMarkdown>& sheets) {
    // A workbook without sheets still gives one file, an empty one; a folder is made from two
    // sheets on.
    if (sheets.size() <= 1) {
        auto name = write_new_file(docs, stem, "md", sheets.empty() ? std::string_view() : sheets.front().markdown);
        if (!name) return std::unexpected(name.error());
        return std::vector<std::string>{"docs/" + *name};
    }
    auto folder = create_free_folder(docs, stem);
    if (!folder) return std::unexpected(folder.error());
    std::vector<std::string> written;
    DistinctNames names;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        // i + 1 is the sheet's position counted from 1, used when nothing of its name is left.
        const std::string name = names.take(sanitize_name(sheets[i].name, NameForm::sheet, i + 1));
        auto file = write_new_file(folder->first.get(), name, "md", sheets[i].markdown);
        if (!file) return std::unexpected(file.error());
        // Reports the name that was really created, which may carry a number that `name` lacks.
        written.push_back("docs/" + folder->second + "/" + *file);
    }
    return written;
}

// The whole file, or the system's error number.
std::expected<std::string, int> read_whole_file(const fs::path& path) {
    // Reads until read() returns 0 and does not ask for the size beforehand. Errors stay plain
    // errno values so that the caller can choose the error kind.
    platform::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(errno);
    std::string content;
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) return content;
        content.append(chunk, static_cast<std::size_t>(n));
    }
}

}  // namespace

std::string document_extension(std::string_view name) {
    const auto component = final_component(name);
    if (!component) return {};
    const auto dot = extension_dot(*component);
    if (!dot) return {};
    const std::string_view extension = component->substr(*dot + 1);
    // Tested before lower-casing, so to_lower is handed valid UTF-8.
    if (!utf8::is_valid(extension)) return {};
    return text::to_lower(extension);
}

std::string sanitize_name(std::string_view name, NameForm form, std::size_t sheet_number) {
    if (form == NameForm::sheet) name = text::trim_white_space(name);
    static constexpr std::string_view forbidden = "/\\:*?\"<>|";
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        const bool to_dash = forbidden.find(c) != std::string_view::npos || (form == NameForm::stem && c == '.');
        // A dash already in the name is treated like a replaced character, so "a-:b" becomes
        // "a-b". The characters sought are ASCII, so no byte inside a multi-byte UTF-8 character
        // is touched.
        if (c == '-' || to_dash) {
            if (!out.ends_with('-')) out += '-';
        } else {
            out += c;
        }
    }
    const std::size_t start = out.find_first_not_of('-');
    // Nothing but dashes was left: the stem "..." has become "-" and ends up as "document".
    // Otherwise the dashes at both ends go, so the sheet ":Q1/Q2:" becomes "Q1-Q2".
    if (start == std::string::npos) {
        return form == NameForm::stem ? std::string("document") : "sheet-" + std::to_string(sheet_number);
    }
    return out.substr(start, out.find_last_not_of('-') - start + 1);
}

std::expected<std::vector<std::string>, DocxError> convert_to_markdown(const fs::path& project,
                                                                       std::string_view file_name,
                                                                       std::string_view data,
                                                                       const SpreadsheetLimits& limits) {
    const std::string extension = document_extension(file_name);
    // The folder is opened before the extension is judged, so a folder error is reported ahead of
    // a conversion error.
    auto docs = open_docs_folder(project);
    if (!docs) return std::unexpected(docs.error());

    // Stays in place when the name has no usable last component or its stem is not valid UTF-8.
    std::string_view stem_text = "document";
    if (const auto component = final_component(file_name)) {
        const auto dot = extension_dot(*component);
        // Cuts at the last dot only: "notes.v2.docx" leaves "notes.v2", which sanitize_name turns
        // into "notes-v2".
        const std::string_view stem = dot ? component->substr(0, *dot) : *component;
        if (utf8::is_valid(stem)) stem_text = stem;
    }
    const std::string stem = sanitize_name(stem_text, NameForm::stem);

    // The bytes are copied unchanged and the file keeps its extension, in lower case.
    if (extension == "txt" || extension == "md") {
        auto name = write_new_file(docs->get(), stem, extension, data);
        if (!name) return std::unexpected(name.error());
        return std::vector<std::string>{"docs/" + *name};
    }
    if (extension == "docx") {
        // Conversion comes before the file is created, so a document that fails to convert leaves
        // no output behind.
        auto markdown = docx_to_markdown(data, limits.part_bytes);
        if (!markdown) return std::unexpected(markdown.error());
        auto name = write_new_file(docs->get(), stem, "md", *markdown);
        if (!name) return std::unexpected(name.error());
        return std::vector<std::string>{"docs/" + *name};
    }
    // The three extensions share one call, which receives the data without the extension.
    if (extension == "xlsx" || extension == "xls" || extension == "ods") {
        auto sheets = spreadsheet_to_markdown(data, limits);
        if (!sheets) return std::unexpected(sheets.error());
        return write_workbook(docs->get(), stem, *sheets);
    }
    return std::unexpected(DocxError{DocxError::Kind::unsupported_file_type, extension});
}

std::expected<std::vector<std::string>, DocxError> convert_project_document(std::string_view project,
                                                                            std::string_view path) {
    using Kind = DocxError::Kind;
    std::error_code ec;
    const fs::path root = fs::canonical(fs::path(project), ec);
    if (ec) return std::unexpected(DocxError{Kind::project_root_invalid});
    // Links and ".." are resolved before the comparison with the root, so the check applies to the
    // file that is really read. A path that cannot be resolved counts as missing.
    const fs::path target = fs::canonical(files::join_request_path(project, path), ec);
    if (ec) return std::unexpected(DocxError{Kind::file_missing});
    if (!files::is_within(target, root)) return std::unexpected(DocxError{Kind::outside_project});
    auto data = read_whole_file(target);
    if (!data) return std::unexpected(DocxError{Kind::file_read, util::os_error_text(data.error())});
    // The name comes from the resolved target: a link "a.txt" that leads to "b.docx" is converted
    // as a Word document with the stem "b".
    std::string name = target.filename().string();
    if (!utf8::is_valid(name)) name = "document";
    return convert_to_markdown(fs::path(project), name, *data);
}

}  // namespace kestrova::documents
