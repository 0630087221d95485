#include "terminal/terminal_error.hpp"

namespace kestrova::terminal {

std::string TerminalError::message() const {
    switch (kind) {
    case Kind::NotFound: return "Terminal not found: " + detail;
    case Kind::NotExited: return "Terminal not exited: " + detail;
    case Kind::PtyOpen: return "Failed to open PTY: " + detail;
    case Kind::Spawn: return "Failed to spawn process: " + detail;
    case Kind::Write: return "Write failed: " + detail;
    case Kind::Resize: return "Resize failed: " + detail;
    case Kind::CommandNotFound: return "Command not found: " + detail;
    }
    return detail;
}

}  // namespace kestrova::terminal
