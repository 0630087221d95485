#pragma once

#include <string>

namespace kestrova::git {

// The one error of the git layer. It carries no HTTP status: each route picks
// the status for its call site and answers the display text.
struct GitError {
    enum class Kind { NotARepo, GitNotFound, CommandFailed, Timeout, ParseError, PathTraversal, Other };

    Kind kind = Kind::Other;
    int code = 0;         // exit code of CommandFailed
    std::string message;  // git's error text of CommandFailed, or the message of ParseError and Other

    static GitError command_failed(int code, std::string stderr_text) {
        return {Kind::CommandFailed, code, std::move(stderr_text)};
    }
    static GitError other(std::string message) { return {Kind::Other, 0, std::move(message)}; }
    static GitError of(Kind kind) { return {kind, 0, {}}; }

    std::string display() const;
};

}  // namespace kestrova::git
