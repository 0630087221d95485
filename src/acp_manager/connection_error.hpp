#pragma once

#include <string>

namespace kestrova::acp_manager {

// Why an agent connection could not start, could not open its session or
// ended, and why a login was refused. Each kind gives its fixed text around
// `detail`: the agent's error, the system's text, or the seconds waited.
struct ConnectionError {
    enum class Kind {
        thread_start,           // detail: the system's text
        load_failed,            // detail: the agent's error to "session/load"
        resume_failed,          // detail: the agent's error to "session/resume"
        new_session_failed,     // detail: the agent's error to "session/new"
        login_failed,           // detail: the agent's error to "authenticate"
        after_login_failed,     // detail: the agent's error to "session/new" after a login
        login_timed_out,        // detail: the seconds waited
        login_cancelled,        //
        closed_during_login,    //
        already_authenticated,  //
        transport,              // detail: the transport's failure
        agent_exited,           // detail: the report of the agent's end
    };
    Kind kind = Kind::transport;
    std::string detail;

    // "ACP new_session failed: <detail>", "Authentication cancelled", ...; the
    // detail alone for transport and agent_exited.
    std::string message() const;
};

}  // namespace kestrova::acp_manager
