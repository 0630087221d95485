#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/fd.hpp"
#include "platform/process_error.hpp"

namespace kestrova::platform {

// Window size of a pseudo terminal.
struct PtySize {
    std::uint16_t rows = 24;
    std::uint16_t cols = 80;
    std::uint16_t pixel_width = 0;
    std::uint16_t pixel_height = 0;
};

// A program to start in a pseudo terminal. `program` is a path (the caller has
// looked bare names up); `env` is the child's whole environment, "NAME=value".
struct PtyCommand {
    std::string program;
    std::vector<std::string> args;
    std::string cwd;
    std::vector<std::string> env;
};

class PtyChild;
class PtyReader;

// The master side of a pseudo terminal (non-blocking, close-on-exec). Destroying
// it closes its descriptor and wakes every reader taken from it, which then
// reports the end of the output: releasing the master ends a terminal's pump
// even while a stray process keeps the child side open.
class PtyMaster {
public:
    ~PtyMaster();
    PtyMaster(const PtyMaster&) = delete;
    PtyMaster& operator=(const PtyMaster&) = delete;

    // Sets the window size; the kernel sends SIGWINCH to the foreground job.
    std::expected<void, ProcessError> resize(PtySize size) const;
    std::expected<PtySize, ProcessError> size() const;

    // Another descriptor of the master for writing input (shares the non-blocking mode).
    std::expected<Fd, ProcessError> take_writer() const;
    // The output reader of a child started in this pseudo terminal.
    std::expected<PtyReader, ProcessError> take_reader(const PtyChild& child) const;

private:
    friend struct PtyPair;
    PtyMaster(Fd fd, Fd hangup) : fd_(std::move(fd)), hangup_(std::move(hangup)) {}
    Fd fd_;
    Fd hangup_;  // eventfd written when the master goes away
};

// A freshly opened pseudo terminal: the master and the child side.
struct PtyPair {
    std::unique_ptr<PtyMaster> master;
    Fd child_side;

    static std::expected<PtyPair, ProcessError> open(PtySize size);
};

// A child leading its own session with the pseudo terminal as its controlling
// terminal, so that its jobs, and nothing else, form that session. Its end is
// observed without reaping it, so its pid (the session's id) cannot be reused
// while the session may still have members; terminate() ends the session and
// reaps the child, and destroying the object does so too. A child ended by a
// signal reports 128 plus the signal's number, as shells do. Thread-safe.
class PtyChild {
public:
    ~PtyChild();
    PtyChild(const PtyChild&) = delete;
    PtyChild& operator=(const PtyChild&) = delete;

    pid_t pid() const { return pid_; }
    // The exit code once the child has ended; nullopt while it runs.
    std::optional<int> try_wait();
    // Waits at most `limit` for the child to end.
    std::optional<int> wait_for(std::chrono::milliseconds limit);
    // Ends every process of the child's session: SIGHUP, SIGCONT and SIGTERM to
    // each of its process groups, SIGKILL to whatever is left after `grace`.
    // Blocks for at most about `grace`; the child is reaped when it returns.
    // Later calls do nothing.
    void terminate(std::chrono::milliseconds grace);

private:
    friend std::expected<std::unique_ptr<PtyChild>, ProcessError> spawn_in_pty(const PtyCommand&, const Fd&);
    friend class PtyMaster;
    PtyChild(pid_t pid, Fd exit_fd) : pid_(pid), exit_fd_(std::move(exit_fd)) {}

    pid_t pid_;
    Fd exit_fd_;  // pidfd: readable once the child has ended
    std::mutex mutex_;
    std::optional<int> code_;
    std::mutex terminate_mutex_;
    bool reaped_ = false;
};

// Starts `command` in the pseudo terminal whose child side is given. The start
// is reported only once the program runs: a missing program or working folder
// is an error here, never a child that exits at once.
std::expected<std::unique_ptr<PtyChild>, ProcessError> spawn_in_pty(const PtyCommand& command, const Fd& child_side);

// Output of one child's pseudo terminal. read() blocks until output arrives and
// answers 0 at the end of the output: every child-side descriptor is closed
// (EIO), the master was released, or the child has ended and its last output
// has been read. The child is watched itself, so a background job that keeps
// the terminal open cannot hide the child's end.
class PtyReader {
public:
    PtyReader(PtyReader&&) noexcept = default;
    PtyReader& operator=(PtyReader&&) noexcept = default;

    std::size_t read(std::span<char> buffer);
    // Output that is there already, without waiting; 0 when none is.
    std::size_t read_ready(std::span<char> buffer);
    // Output that arrives before `deadline`; 0 when none did (the end of the
    // output is left for read() to report).
    std::size_t read_until(std::span<char> buffer, std::chrono::steady_clock::time_point deadline);
    // Whether the output ended because the master was released.
    bool hung_up() const { return hung_up_; }

private:
    friend class PtyMaster;
    PtyReader(Fd fd, Fd hangup, Fd child_exit)
        : fd_(std::move(fd)), hangup_(std::move(hangup)), child_exit_(std::move(child_exit)) {}

    Fd fd_;
    Fd hangup_;
    Fd child_exit_;
    bool child_ended_ = false;
    bool hung_up_ = false;
    std::chrono::steady_clock::time_point drain_deadline_{};
};

}  // namespace kestrova::platform
