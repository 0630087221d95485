#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>

#include "platform/fd.hpp"
#include "platform/process_error.hpp"
#include "platform/process_spec.hpp"
#include "util/awaitable.hpp"

namespace kestrova::platform {

// How a child ended: an exit code or the signal that killed it. Only exit
// code 0 is success; a signalled child never is. A default-constructed status
// says nothing yet (neither code nor signal, and not success).
class ExitStatus {
public:
    ExitStatus() = default;
    static ExitStatus exited(int code) { return ExitStatus(Kind::exited, code); }
    static ExitStatus signalled(int signal) { return ExitStatus(Kind::signalled, signal); }

    bool success() const { return kind_ == Kind::exited && value_ == 0; }
    std::optional<int> code() const { return kind_ == Kind::exited ? std::optional<int>(value_) : std::nullopt; }
    std::optional<int> signal() const { return kind_ == Kind::signalled ? std::optional<int>(value_) : std::nullopt; }
    bool operator==(const ExitStatus&) const = default;

private:
    enum class Kind { unknown, exited, signalled };
    ExitStatus(Kind kind, int value) : kind_(kind), value_(value) {}
    Kind kind_ = Kind::unknown;
    int value_ = 0;
};

// A running child that leads its own process group (see ProcessSpec), owned
// by the code that started it. The exit is watched through a pidfd, so waiting
// works on any executor and never races with pid reuse. The leader is reaped
// exactly once, by whichever of wait(), wait_for(), terminate_group() or the
// destructor gets there first; status() then keeps the result. The group is
// only signalled while the leader is unreaped (its pid, which is the group id,
// cannot be reused before that). The destructor of a Process whose leader is
// not reaped yet kills the whole group at once (SIGKILL, no grace) and reaps
// the leader. Nothing else in the server may reap children (no waitpid(-1),
// SIGCHLD not ignored). Methods may be called from several threads; the
// object must outlive its pending waits.
class Process {
public:
    Process(Process&&) noexcept;
    Process& operator=(Process&&) noexcept;
    ~Process();

    pid_t pid() const;

    // The parent's ends of the streams the spec asked to be pipes (empty
    // otherwise); move them out to use them.
    Fd& stdin_pipe();
    Fd& stdout_pipe();
    Fd& stderr_pipe();

    // Waits for the leader to exit and reaps it. Supports asio per-operation
    // cancellation (answering ProcessError::cancelled, the child untouched).
    Task<std::expected<ExitStatus, ProcessError>> wait();
    // Waits for the leader to exit without reaping it, so that what remains
    // of its group can still be signalled.
    Task<std::expected<void, ProcessError>> exited();
    // Blocking: the status when the leader ended within `timeout` (reaped), else nullopt.
    std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout);
    // Blocking: SIGTERM to the whole group; once the group has gone or
    // `grace` has passed, SIGKILL to whatever is left. The leader is reaped and
    // the group's last processes are waited for (a few seconds at most) before
    // this returns. Does nothing once the leader was reaped.
    void terminate_group(std::chrono::milliseconds grace);
    // The leader's status once it has been reaped.
    std::optional<ExitStatus> status() const;

private:
    struct State;
    explicit Process(std::unique_ptr<State> state);
    friend std::expected<Process, ProcessError> spawn(const ProcessSpec& spec);

    std::unique_ptr<State> state_;
};

// Starts a child as `spec` says. Blocks only until the exec. A program that
// cannot be found answers ENOENT's error, one that cannot be executed the
// exec's error.
std::expected<Process, ProcessError> spawn(const ProcessSpec& spec);

}  // namespace kestrova::platform
