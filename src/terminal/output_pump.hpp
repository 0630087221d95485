#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/pty.hpp"
#include "terminal/terminal.hpp"

namespace kestrova::terminal {

// What one run's output pump needs. It holds no master: releasing the record
// hangs the terminal up and ends the pump.
struct PumpSetup {
    // Held until the pump and everything it holds are gone (declared first, released last).
    std::shared_ptr<void> running;
    std::string id;
    platform::PtyReader reader;
    util::Broadcast<TerminalEvent> output_tx;
    std::shared_ptr<Scrollback> scrollback;
    std::shared_ptr<std::atomic<bool>> ready;
    std::shared_ptr<PendingImage> pending_image;
    std::shared_ptr<TerminalWriter> writer;
    std::shared_ptr<platform::PtyChild> child;
    // How long to wait for the exit code once the output has ended.
    std::chrono::milliseconds exit_code_wait{2000};
    // Records the exit in the terminal's record (when the record is still this run's).
    std::move_only_function<void(std::int32_t code)> record_exit;
};

// Starts a run's output pump on the blocking pool: it reads the pseudo
// terminal until the output ends, in batches (reads already waiting, and in a
// flood those of the next 2 ms, at most 64 KiB), keeps each batch's raw bytes
// in the scrollback before it broadcasts what they gave (Ready and Cwd before
// the batch's Output), answers clipboard requests through the run's writer,
// and at the end records the program's exit code and then broadcasts Exit
// with it. It stops on its own when the output ends, at the latest when the
// run's master is released.
void start_output_pump(PumpSetup setup);

}  // namespace kestrova::terminal
