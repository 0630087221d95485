#pragma once

#include <expected>
#include <string>
#include <vector>

namespace kestrova::app {

struct ChildExit {
    int code = 0;            // exit code; 128 + signal number when a signal ended it
    bool signalled = false;
    std::string out, err;    // captured output (empty unless captured)
};

// Runs argv[0], looked up on PATH, with stdin from /dev/null in its own process
// group, and waits for it. With `capture` its stdout and stderr are collected,
// else they go to /dev/null. The error is the system's text of a failed start.
// (Start-up's own children; the shared process layer will take this over.)
std::expected<ChildExit, std::string> run_child(const std::vector<std::string>& argv, bool capture = true);

// "No such file or directory (os error 2)".
std::string os_error_text(int err);

}  // namespace kestrova::app
