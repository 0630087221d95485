/*
 * Turns an error of the git layer into its display text: fixed wording for kinds that need no
 * detail, a prefix followed by `message` for those that carry a reason.
 */
#include "git/error.hpp"

#include <fmt/format.h>

namespace kestrova::git {

std::string GitError::display() const {
    switch (kind) {
    case Kind::not_a_repo: return "not a git repository";
    case Kind::git_not_found: return "git binary not found";
    // With code 128 and message "bad revision" this reads "git command failed (exit 128): bad
    // revision".
    case Kind::command_failed: return fmt::format("git command failed (exit {}): {}", code, message);
    case Kind::timeout: return "git operation timed out";
    case Kind::parse_error: return "failed to parse git output: " + message;
    case Kind::path_traversal: return "path traversal denied";
    case Kind::invalid_submodule_path: return "Invalid submodule path";
    case Kind::no_gitmodules: return "No .gitmodules file found";
    case Kind::gitmodules_unreadable: return "Cannot read .gitmodules: " + message;
    case Kind::unregistered_submodule: return "Not a registered submodule";
    case Kind::submodule_not_initialized: return "Submodule is not initialized";
    case Kind::invalid_blame_line_number: return "Invalid line number";
    case Kind::invalid_blame_line_count: return "Invalid line count";
    case Kind::file_open: return "Cannot open file: " + message;
    case Kind::file_read: return "Cannot read file: " + message;
    case Kind::gitignore_read: return "Failed to read .gitignore: " + message;
    case Kind::gitignore_write: return "Failed to write .gitignore: " + message;
    case Kind::other: return message;
    }
    // Reached only if `kind` holds a value that is no enumerator. Leaving out a default case lets
    // compilers warn when a new kind has no text.
    return message;
}

}  // namespace kestrova::git
