#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "files/file_error.hpp"

// How a project-relative path from a request becomes a path that is known to
// lie inside the project folder. Every call canonicalises the project folder
// afresh; every failure is status 400.
namespace kestrova::files {

struct ResolvedPath {
    std::filesystem::path root;    // the canonical project folder
    std::filesystem::path target;  // canonical (existing) or canonical parent + name (new)
};

// The relative path joined onto the project path: "\" separates like "/", and an
// absolute path replaces the project path (containment is checked afterwards).
std::filesystem::path join_request_path(std::string_view project, std::string_view rel);

// `path` equals `root` or lies below it, compared by whole components.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& root);

// An entry that must exist: "Project root path is invalid", "File does not
// exist", "Path is outside project root", in this order.
std::expected<ResolvedPath, FileError> resolve_existing_path(std::string_view project, std::string_view rel);

// An existing entry itself: a link at the end of the path is not followed, so
// the operation acts on the link (its folder must lie inside the project; the
// link may lead anywhere). Same failures as resolve_existing_path; a path that
// ends in ".." or names the project folder resolves as there.
std::expected<ResolvedPath, FileError> resolve_entry_path(std::string_view project, std::string_view rel);

// An entry about to be created: "Project root path is invalid", "Invalid path",
// "Parent directory does not exist", "Path is outside project root", "Invalid
// file name". The final name is used as written and not looked at.
std::expected<ResolvedPath, FileError> resolve_new_path(std::string_view project, std::string_view rel);

// `path` exists and, links resolved, lies inside the canonical `root`.
bool resolves_within(const std::filesystem::path& path, const std::filesystem::path& root);

// The canonical project folder, or 400 "Project root path is invalid".
std::expected<std::filesystem::path, FileError> canonical_root(std::string_view project);

}  // namespace kestrova::files
