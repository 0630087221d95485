#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "git/error.hpp"

// Additions to a project's `.gitignore` and the tracked-file test. Blocking.
namespace kestrova::git {

// True when a line of the file, trimmed, already equals `pattern` (the file is
// then untouched); false after appending the pattern on a line of its own.
// Only the new bytes are appended, and additions to the same file are
// serialised. Errors: "Failed to read .gitignore: ...", "Failed to write
// .gitignore: ...", or the path check's refusal of a file that resolves
// outside `project_dir`.
std::expected<bool, GitError> add_ignore_pattern(const std::filesystem::path& project_dir, std::string_view pattern);

// A folder is tracked when git's index holds a file under it; anything else
// when git knows the path. Every failure of git reads as not tracked.
bool is_tracked(const std::filesystem::path& project_dir, std::string_view path);

}  // namespace kestrova::git
