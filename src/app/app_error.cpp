/*
 * Turns a start-up failure into display text, chosen by kind and completed with `detail` and, for
 * already_running, `address`. The env_ texts begin with "it", so the caller has to name the file.
 */
#include "app/app_error.hpp"

namespace kestrova::app {

std::string AppError::message() const {
    switch (kind) {
    case Kind::child_start:
    case Kind::thread_start: return detail;
    case Kind::opener_signalled: return "xdg-open was ended by signal " + detail;
    case Kind::opener_exited: return "xdg-open exited with status " + detail;
    case Kind::env_not_regular: return "it is not a regular file";
    case Kind::env_not_owned: return "it is not owned by the user running the server";
    case Kind::env_writable: return "other users can write to it";
    case Kind::lock_failed: return "Failed to lock the config folder " + detail;
    case Kind::already_running: return "Kestrova is already running at " + address + " (config folder " + detail + ")";
    case Kind::still_starting:
        return "Kestrova is already running with the config folder " + detail +
               " (still starting, its address is not known yet)";
    }
    // Reached only by a value outside the enumeration; a new kind needs its own case above.
    return detail;
}

}  // namespace kestrova::app
