#pragma once

#include <string>

namespace kestrova::platform {

// The one error type of the child-process layer. Operating-system failures
// (including a program that cannot be found or executed, reported with the
// errno of the failed step) read as the system's message plus " (os error N)";
// the others have fixed texts.
struct ProcessError {
    enum class Kind {
        os,             // `os_error` holds the errno
        cancelled,      // "operation cancelled": the awaiting coroutine's wait was cancelled
        line_too_long,  // "line too long": a line exceeded the reader's limit (its rest is skipped)
    };
    Kind kind = Kind::os;
    int os_error = 0;

    static ProcessError from_errno(int errnum) { return {Kind::os, errnum}; }
    static ProcessError cancelled() { return {Kind::cancelled}; }
    static ProcessError line_too_long() { return {Kind::line_too_long}; }

    std::string message() const;
    bool operator==(const ProcessError&) const = default;
};

}  // namespace kestrova::platform
