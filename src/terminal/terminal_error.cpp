/*
 * Turns an error's kind and detail into the one line of text shown to people, with a fixed prefix
 * for the kinds that need one.
 */
#include "terminal/terminal_error.hpp"

namespace kestrova::terminal {

std::string TerminalError::message() const {
    switch (kind) {
    case Kind::not_found: return "Terminal not found: " + detail;
    case Kind::not_exited: return "Terminal not exited: " + detail;
    case Kind::pty_open: return "Failed to open PTY: " + detail;
    case Kind::spawn: return "Failed to spawn process: " + detail;
    case Kind::write: return "Write failed: " + detail;
    case Kind::resize: return "Resize failed: " + detail;
    case Kind::command_not_found: return "Command not found: " + detail;
    case Kind::not_in_path: return "Could not find '" + detail + "' in PATH";
    case Kind::agent_spawn: return "Failed to spawn agent process: " + detail;
    case Kind::image_save: return detail;
    }
    // Reached only if kind holds a value outside the enumerators. With no default case, compilers
    // can warn when a new kind is not handled above.
    return detail;
}

}  // namespace kestrova::terminal
