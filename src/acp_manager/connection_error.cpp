/*
 * Turns a connection error into one line of text by wrapping its detail in the fixed words of its
 * kind.
 */
#include "acp_manager/connection_error.hpp"

namespace kestrova::acp_manager {

std::string ConnectionError::message() const {
    switch (kind) {
    case Kind::thread_start: return "Failed to spawn ACP thread: " + detail;
    case Kind::load_failed: return "ACP session/load failed: " + detail;
    case Kind::resume_failed: return "ACP session/resume failed: " + detail;
    case Kind::new_session_failed: return "ACP new_session failed: " + detail;
    case Kind::login_failed: return "authenticate failed: " + detail;
    case Kind::after_login_failed: return "new_session after auth failed: " + detail;
    // The seconds arrive as text, so a detail of "300" gives "Authentication timed out after 300
    // seconds".
    case Kind::login_timed_out: return "Authentication timed out after " + detail + " seconds";
    // This kind and the two after it ignore `detail`.
    case Kind::login_cancelled: return "Authentication cancelled";
    case Kind::closed_during_login: return "Command channel closed during auth wait";
    case Kind::already_authenticated: return "Session already authenticated";
    case Kind::transport:
    case Kind::agent_exited: return detail;
    }
    // Reached only if `kind` holds none of the listed values. Leaving out a default case lets the
    // compiler warn when a new kind has no text.
    return detail;
}

}  // namespace kestrova::acp_manager
