#include "git/error.hpp"

#include <fmt/format.h>

namespace kestrova::git {

std::string GitError::display() const {
    switch (kind) {
    case Kind::not_a_repo: return "not a git repository";
    case Kind::git_not_found: return "git binary not found";
    case Kind::command_failed: return fmt::format("git command failed (exit {}): {}", code, message);
    case Kind::timeout: return "git operation timed out";
    case Kind::parse_error: return "failed to parse git output: " + message;
    case Kind::path_traversal: return "path traversal denied";
    case Kind::other: return message;
    }
    return message;
}

}  // namespace kestrova::git
