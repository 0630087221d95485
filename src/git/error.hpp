#pragma once

#include <string>

namespace kestrova::git {

// The one error of the git layer. It carries no HTTP status: each route picks
// the status for its call site and answers the display text.
struct GitError {
    enum class Kind {
        not_a_repo,
        git_not_found,
        command_failed,
        timeout,
        parse_error,
        path_traversal,
        invalid_submodule_path,
        no_gitmodules,
        gitmodules_unreadable,
        unregistered_submodule,
        submodule_not_initialized,
        invalid_blame_line_number,
        invalid_blame_line_count,
        file_open,
        file_read,
        gitignore_read,
        gitignore_write,
        other
    };

    Kind kind = Kind::other;
    int code = 0;  // exit code of command_failed
    // git's error text of command_failed, the reason of a kind that names one
    // (the system's text of a file that could not be opened, read or written),
    // or the whole text of other.
    std::string message;

    static GitError command_failed(int code, std::string stderr_text) {
        return {Kind::command_failed, code, std::move(stderr_text)};
    }
    static GitError other(std::string message) { return {Kind::other, 0, std::move(message)}; }
    static GitError of(Kind kind) { return {kind, 0, {}}; }
    static GitError of(Kind kind, std::string reason) { return {kind, 0, std::move(reason)}; }

    std::string display() const;
};

}  // namespace kestrova::git
