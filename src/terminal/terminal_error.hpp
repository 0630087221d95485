#pragma once

#include <string>

namespace kestrova::terminal {

// The one error of the terminal manager. `detail` is the terminal id for the
// first two kinds and the underlying failure's text for the others.
struct TerminalError {
    enum class Kind { NotFound, NotExited, PtyOpen, Spawn, Write, Resize, CommandNotFound };
    Kind kind = Kind::NotFound;
    std::string detail;

    static TerminalError not_found(std::string id) { return {Kind::NotFound, std::move(id)}; }
    static TerminalError not_exited(std::string id) { return {Kind::NotExited, std::move(id)}; }

    // "Terminal not found: <id>", "Failed to open PTY: <text>", ...
    std::string message() const;
    bool operator==(const TerminalError&) const = default;
};

}  // namespace kestrova::terminal
