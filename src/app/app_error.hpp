#pragma once

#include <string>

namespace kestrova::app {

// Why a step of the server's start failed: a helper program, the browser, the
// environment file or the configuration folder's lock. Each kind gives its
// fixed text around `detail`.
struct AppError {
    enum class Kind {
        child_start,       // detail: the process layer's text
        opener_signalled,  // detail: the signal's number
        opener_exited,     // detail: the exit status
        thread_start,      // detail: the system's text
        env_not_regular,   //
        env_not_owned,     //
        env_writable,      //
        lock_failed,       // detail: "<folder>: <system's text>"
        already_running,   // detail: the folder; `address` where the other server listens
        still_starting,    // detail: the folder
    };
    Kind kind = Kind::child_start;
    std::string detail;
    std::string address;

    // "xdg-open exited with status 3", "it is not a regular file",
    // "Kestrova is already running at <address> (config folder <folder>)", ...;
    // the detail alone for child_start and thread_start.
    std::string message() const;
};

}  // namespace kestrova::app
