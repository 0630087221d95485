#pragma once

#include <string>

namespace kestrova::terminal {

// The one error of the terminal area. `detail` is the terminal id for the
// first two kinds, the command for not_in_path, and the underlying failure's
// text for the others.
struct TerminalError {
    enum class Kind {
        not_found,
        not_exited,
        pty_open,
        spawn,
        write,
        resize,
        command_not_found,
        not_in_path,
        agent_spawn,
        image_save
    };
    Kind kind = Kind::not_found;
    std::string detail;

    static TerminalError not_found(std::string id) { return {Kind::not_found, std::move(id)}; }
    static TerminalError not_exited(std::string id) { return {Kind::not_exited, std::move(id)}; }

    // "Terminal not found: <id>", "Failed to open PTY: <text>", ...; the OS's
    // text alone for image_save.
    std::string message() const;
    bool operator==(const TerminalError&) const = default;
};

}  // namespace kestrova::terminal
