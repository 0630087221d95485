#pragma once

#include <expected>
#include <string>
#include <vector>

#include "app/app_error.hpp"

namespace kestrova::app {

struct ChildExit {
    int code = 0;  // exit code; 128 + signal number when a signal ended it
    bool signalled = false;
    std::string out, err;  // captured output (empty unless captured)
};

// Runs argv[0], looked up on PATH, to its end through the process layer (stdin
// from /dev/null, own session, reaped), with its output collected. Start-up's
// own helpers (systemctl, xdg-open) use it. Fails with child_start.
std::expected<ChildExit, AppError> run_child(const std::vector<std::string>& argv);

}  // namespace kestrova::app
