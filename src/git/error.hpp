#pragma once

#include <string>

namespace kestrova::git {

// The one error of the git layer. It carries no HTTP status: each route picks
// the status for its call site and answers the display text.
struct GitError {
    enum class Kind { not_a_repo, git_not_found, command_failed, timeout, parse_error, path_traversal, other };

    Kind kind = Kind::other;
    int code = 0;         // exit code of command_failed
    std::string message;  // git's error text of command_failed, or the message of parse_error and other

    static GitError command_failed(int code, std::string stderr_text) {
        return {Kind::command_failed, code, std::move(stderr_text)};
    }
    static GitError other(std::string message) { return {Kind::other, 0, std::move(message)}; }
    static GitError of(Kind kind) { return {kind, 0, {}}; }

    std::string display() const;
};

}  // namespace kestrova::git
