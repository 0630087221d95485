#include "git/error.hpp"

#include <fmt/format.h>

namespace kestrova::git {

std::string GitError::display() const {
    switch (kind) {
    case Kind::NotARepo: return "not a git repository";
    case Kind::GitNotFound: return "git binary not found";
    case Kind::CommandFailed: return fmt::format("git command failed (exit {}): {}", code, message);
    case Kind::Timeout: return "git operation timed out";
    case Kind::ParseError: return "failed to parse git output: " + message;
    case Kind::PathTraversal: return "path traversal denied";
    case Kind::Other: return message;
    }
    return message;
}

}  // namespace kestrova::git
