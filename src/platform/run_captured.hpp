#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>

#include "platform/process.hpp"
#include "util/awaitable.hpp"

namespace kestrova::platform {

struct CapturedRun {
    ExitStatus status;
    std::string stdout_text;
    std::string stderr_text;
    bool stdout_truncated = false;  // more than the cap was written; the first bytes are kept
    bool stderr_truncated = false;
    bool timed_out = false;  // the group was ended at the time limit; the output is what came before
};

// At the time limit the group gets SIGTERM, then SIGKILL after this grace.
inline constexpr std::chrono::milliseconds default_kill_grace = std::chrono::seconds(2);

// Runs a child to its end with stdin from /dev/null and stdout and stderr
// collected concurrently (so a child flooding both cannot stall), keeping the
// first `output_cap` bytes of each and draining the rest. The run is over when
// the leader has exited and both streams have ended (a grandchild holding them
// open keeps it going). At the time limit the whole group is ended and the
// leader reaped before the answer says timed_out. A cancelled wait ends the
// group the same way and answers cancelled. The stdio fields of `spec` are
// replaced.
Task<std::expected<CapturedRun, ProcessError>> run_captured(ProcessSpec spec, std::chrono::milliseconds timeout,
                                                            std::size_t output_cap,
                                                            std::chrono::milliseconds kill_grace = default_kill_grace);

// The same for plain threads (blocks on a private event loop).
std::expected<CapturedRun, ProcessError> run_captured_blocking(
    ProcessSpec spec, std::chrono::milliseconds timeout, std::size_t output_cap,
    std::chrono::milliseconds kill_grace = default_kill_grace);

}  // namespace kestrova::platform
