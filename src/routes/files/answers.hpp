/*
 * Defines the records that the files handlers answer with, the schemas that give their JSON keys,
 * and helpers for steps the handlers repeat. A handler gets its path and project through the
 * helpers, which return either the value or a finished error response to pass on. It then hands
 * the result of its file work to one of the answer functions, which fills a record and serializes
 * it through its schema. A field added to a record needs an entry in its schema too.
 */
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "files/file_error.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "record/schema.hpp"
#include "routes/files/files_routes.hpp"
#include "util/awaitable.hpp"

namespace kestrova::files {
// Incomplete types are enough for the declarations below, even for a by-value parameter; code that
// calls those functions needs the full definitions.
struct FileEntry;
struct AllPaths;
}  // namespace kestrova::files

namespace kestrova::files::upload {
struct ExtractSummary;
}

// Small pieces the files handlers share, and the records they answer.
namespace kestrova::routes::files {

inline http::Response error_answer(const kestrova::files::FileError& e) { return http::error(e.status, e.message); }

// The project folder of the request's `id`, or the lookup's answer.
Task<std::expected<std::string, http::Response>> project_of(const FilesContext& ctx, const http::Request& req);

// The query's `path`; 400 "path is required" when absent or empty.
std::expected<std::string, http::Response> required_path(const http::Request& req);

// One entry of a folder listing: a folder tells whether it has children, a
// file its size.
struct ListedEntry {
    std::string name;
    std::string path;
    bool is_dir = false;
    // entries_answer sets this for folders and size for files. They are optional so that "false"
    // or "0" can be told from "does not apply".
    std::optional<bool> has_children;
    std::optional<std::uint64_t> size;
    // Spelled like its JSON key, unlike the snake_case keys beside it; clients see this spelling.
    std::optional<std::string> gitStatus;
};

// One of the two shapes all_paths_answer can give: plain lists, with files and folders kept apart.
struct PathListsAnswer {
    std::vector<std::string> files;
    std::vector<std::string> dirs;
};

struct PathMatchAnswer {
    std::string path;
    std::string name;
    std::vector<std::uint32_t> indices;
};

// The other shape of all_paths_answer. The wrapper makes the answer an object with the key
// "matches", so it can be told from the one with "files" and "dirs".
struct PathMatchesAnswer {
    std::vector<PathMatchAnswer> matches;
};

// 409 of an upload onto an existing file.
struct UploadConflict {
    std::string error;
    std::string path;
};

struct Uploaded {
    bool ok = true;
    std::string path;
};

// The result of unpacking an archive. Entries are counted by outcome, and the messages sit beside
// the counts.
struct ZipUploaded {
    bool ok = true;
    std::uint32_t uploaded = 0;
    std::uint32_t skipped = 0;
    std::uint32_t failed = 0;
    std::vector<std::string> errors;
};

http::Response entries_answer(const std::vector<kestrova::files::FileEntry>& entries);
http::Response paths_answer(const std::vector<std::string>& paths);
// Takes its argument by value because it moves the strings out; a caller done with the result can
// move it in.
http::Response all_paths_answer(kestrova::files::AllPaths paths);
// The status comes from the caller and is not fixed by the record.
http::Response upload_conflict_answer(unsigned status, UploadConflict conflict);
http::Response uploaded_answer(std::string path);
http::Response zip_uploaded_answer(kestrova::files::upload::ExtractSummary summary);

}  // namespace kestrova::routes::files

namespace kestrova::record {

// A specialization has to be declared before the first use that would instantiate it, so it stands
// in the header next to its record. The quoted names are the JSON keys, and changing one changes
// what clients receive.
template <>
struct Schema<routes::files::ListedEntry> {
    using E = routes::files::ListedEntry;
    static constexpr std::string_view type_name = "ListedEntry";
    static constexpr auto fields = record::fields(
        field("name", &E::name), field("path", &E::path), field("is_dir", &E::is_dir),
        field("has_children", &E::has_children, omit_if_absent), field("size", &E::size, omit_if_absent),
        field("gitStatus", &E::gitStatus, omit_if_absent));
};
template <>
struct Schema<routes::files::PathListsAnswer> {
    using A = routes::files::PathListsAnswer;
    static constexpr std::string_view type_name = "PathListsAnswer";
    static constexpr auto fields = record::fields(field("files", &A::files), field("dirs", &A::dirs));
};
template <>
struct Schema<routes::files::PathMatchAnswer> {
    using A = routes::files::PathMatchAnswer;
    static constexpr std::string_view type_name = "PathMatchAnswer";
    static constexpr auto fields = record::fields(field("path", &A::path), field("name", &A::name),
                                                  field("indices", &A::indices));
};
template <>
struct Schema<routes::files::PathMatchesAnswer> {
    static constexpr std::string_view type_name = "PathMatchesAnswer";
    static constexpr auto fields = record::fields(field("matches", &routes::files::PathMatchesAnswer::matches));
};
template <>
struct Schema<routes::files::UploadConflict> {
    using A = routes::files::UploadConflict;
    static constexpr std::string_view type_name = "UploadConflict";
    static constexpr auto fields = record::fields(field("error", &A::error), field("path", &A::path));
};
template <>
struct Schema<routes::files::Uploaded> {
    using A = routes::files::Uploaded;
    static constexpr std::string_view type_name = "Uploaded";
    static constexpr auto fields = record::fields(field("ok", &A::ok), field("path", &A::path));
};
// The three counts appear even when they are zero; errors alone is left out when empty.
template <>
struct Schema<routes::files::ZipUploaded> {
    using A = routes::files::ZipUploaded;
    static constexpr std::string_view type_name = "ZipUploaded";
    static constexpr auto fields = record::fields(field("ok", &A::ok), field("uploaded", &A::uploaded),
                                                  field("skipped", &A::skipped), field("failed", &A::failed),
                                                  field("errors", &A::errors, omit_if_empty));
};

}  // namespace kestrova::record
