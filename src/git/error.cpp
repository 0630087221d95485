#include "git/error.hpp"

#include <fmt/format.h>

#include "http/response.hpp"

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

http::Response json_error(unsigned status, std::string_view message) {
    return http::error(status, message);
}

}  // namespace kestrova::git
