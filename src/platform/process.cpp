#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "platform/child_launch.hpp"
#include "platform/find_program.hpp"
#include "platform/process_group.hpp"

extern char** environ;

namespace kestrova::platform {

namespace {

using Clock = std::chrono::steady_clock;

// How often the remaining members of a group are looked for once the leader
// has gone (there is no event for a whole group ending).
constexpr auto group_poll_interval = std::chrono::milliseconds(10);
// How long to wait for SIGKILLed members to disappear.
constexpr auto killed_group_limit = std::chrono::seconds(5);

// Through syscall(): glibc 2.36's <sys/pidfd.h> lacks the extern "C" its
// declarations need in C++.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

// True once the pidfd reports the leader's exit, or false at the deadline.
bool poll_exit(int pidfd, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{pidfd, POLLIN, 0};
        int ready = ::poll(&entry, 1, remaining_ms(deadline));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

void wait_for_group_to_vanish(pid_t pgid, Clock::time_point deadline) {
    while (detail::group_has_live_members(pgid) && Clock::now() < deadline)
        std::this_thread::sleep_for(group_poll_interval);
}

}  // namespace

struct Process::State {
    pid_t pid = -1;
    Fd pidfd;
    Fd in, out, err;

    mutable std::mutex mutex;
    bool reaped = false;               // guarded by mutex
    std::optional<ExitStatus> status;  // guarded by mutex; empty if the child was reaped elsewhere

    // With the mutex held. `block`: wait for the exit; else only collect it.
    void reap(bool block) {
        if (reaped) return;
        siginfo_t info{};
        int result;
        do result = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | (block ? 0 : WNOHANG));
        while (result < 0 && errno == EINTR);
        if (result < 0) {  // ECHILD: someone else reaped it; its status is lost
            reaped = true;
            return;
        }
        if (info.si_pid == 0) return;  // still running
        reaped = true;
        status = info.si_code == CLD_EXITED ? ExitStatus::exited(info.si_status)
                                            : ExitStatus::signalled(info.si_status);
    }

    void kill_group(int signal) const { ::kill(-pid, signal); }
};

Process::Process(std::unique_ptr<State> state) : state_(std::move(state)) {}
Process::Process(Process&&) noexcept = default;

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        Process doomed(std::move(*this));
        state_ = std::move(other.state_);
    }
    return *this;
}

Process::~Process() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (state_->reaped) return;
    state_->kill_group(SIGKILL);
    state_->reap(true);
}

pid_t Process::pid() const { return state_->pid; }
Fd& Process::stdin_pipe() { return state_->in; }
Fd& Process::stdout_pipe() { return state_->out; }
Fd& Process::stderr_pipe() { return state_->err; }

std::optional<ExitStatus> Process::status() const {
    std::lock_guard lock(state_->mutex);
    return state_->status;
}

Task<std::expected<void, ProcessError>> Process::exited() {
    State& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        if (s.reaped) co_return std::expected<void, ProcessError>();
    }
    // A descriptor of its own: asio closes what it wraps.
    int watch = ::fcntl(s.pidfd.get(), F_DUPFD_CLOEXEC, 0);
    if (watch < 0) co_return std::unexpected(ProcessError::from_errno(errno));
    asio::posix::stream_descriptor descriptor(co_await asio::this_coro::executor, watch);
    boost::system::error_code error;
    try {
        std::tie(error) = co_await descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                                                         asio::as_tuple(asio::use_awaitable));
    } catch (const boost::system::system_error&) {
        error = asio::error::operation_aborted;  // cancelled before the wait began
    }
    if (error == asio::error::operation_aborted) co_return std::unexpected(ProcessError::cancelled());
    if (error) co_return std::unexpected(ProcessError::from_errno(error.value()));
    co_return std::expected<void, ProcessError>();
}

Task<std::expected<ExitStatus, ProcessError>> Process::wait() {
    auto done = co_await exited();
    if (!done) co_return std::unexpected(done.error());
    std::lock_guard lock(state_->mutex);
    state_->reap(true);  // it has exited: does not block
    if (!state_->status) co_return std::unexpected(ProcessError::from_errno(ECHILD));
    co_return *state_->status;
}

std::optional<ExitStatus> Process::wait_for(std::chrono::milliseconds timeout) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->reaped) return state_->status;
    }
    if (!poll_exit(state_->pidfd.get(), Clock::now() + timeout)) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    state_->reap(true);
    return state_->status;
}

void Process::terminate_group(std::chrono::milliseconds grace) {
    State& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        if (s.reaped) return;
        s.kill_group(SIGTERM);
    }
    // The leader stays unreaped (a zombie) meanwhile, which keeps the group id ours.
    auto deadline = Clock::now() + grace;
    if (poll_exit(s.pidfd.get(), deadline)) wait_for_group_to_vanish(s.pid, deadline);
    {
        std::lock_guard lock(s.mutex);
        // Another thread may have reaped the leader during the grace; the group
        // was ours when this call began and its stragglers are still ours.
        s.kill_group(SIGKILL);
        s.reap(true);
    }
    wait_for_group_to_vanish(s.pid, Clock::now() + killed_group_limit);
}

namespace {

// The child's environment: ours, minus what is unset or set anew. Answers the
// child's PATH, along which its program is looked up.
std::optional<std::string> build_environment(const ProcessSpec& spec, detail::CStringArray& env) {
    auto replaced = [&spec](std::string_view entry) {
        auto name = entry.substr(0, entry.find('='));
        auto same = [name](std::string_view other) { return other == name; };
        return std::ranges::any_of(spec.env_unset, same) ||
               std::ranges::any_of(spec.env_set, [&](const auto& pair) { return same(pair.first); });
    };
    std::optional<std::string> path;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        if (replaced(text)) continue;
        if (text.starts_with("PATH=")) path = std::string(text.substr(5));
        env.push_back(std::string(text));
    }
    for (const auto& [name, value] : spec.env_set) {
        if (name == "PATH") path = value;
        env.push_back(name + "=" + value);
    }
    return path;
}

std::expected<std::string, ProcessError> resolve_program(const std::string& program, const std::string& path) {
    auto found = find_program(program, path);
    if (!found) return std::unexpected(ProcessError::from_errno(ENOENT));
    // A file found through a relative PATH entry must not move with the child's cwd.
    if (program.find('/') == std::string::npos) {
        std::error_code error;
        if (auto absolute = std::filesystem::absolute(*found, error); !error) found = std::move(absolute);
    }
    return found->string();
}

// The descriptors of the child's three streams: what the child gets in
// `plan.stdio`, and the parent's ends of the pipes.
struct StreamSetup {
    Fd null_device;
    std::array<Fd, 3> child_ends;
    std::array<Fd, 3> parent_ends;
};

std::expected<void, ProcessError> prepare_streams(const ProcessSpec& spec, detail::ChildPlan& plan,
                                                  StreamSetup& setup) {
    const std::array<const Stdio*, 3> streams{&spec.std_in, &spec.std_out, &spec.std_err};
    for (int i = 0; i < 3; ++i) {
        switch (streams[i]->kind) {
        case Stdio::Kind::null:
            if (!setup.null_device) setup.null_device.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
            if (!setup.null_device) return std::unexpected(ProcessError::from_errno(errno));
            plan.stdio[i] = setup.null_device.get();
            break;
        case Stdio::Kind::pipe: {
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC) < 0) return std::unexpected(ProcessError::from_errno(errno));
            // stdin: the child reads; stdout and stderr: the child writes.
            setup.child_ends[i].reset(i == 0 ? ends[0] : ends[1]);
            setup.parent_ends[i].reset(i == 0 ? ends[1] : ends[0]);
            plan.stdio[i] = setup.child_ends[i].get();
            break;
        }
        case Stdio::Kind::inherit: plan.stdio[i] = i; break;
        case Stdio::Kind::fd: plan.stdio[i] = streams[i]->fd; break;
        }
    }
    return {};
}

}  // namespace

std::expected<Process, ProcessError> spawn(const ProcessSpec& spec) {
    detail::CStringArray env;
    auto child_path = build_environment(spec, env);
    auto program = resolve_program(spec.program, child_path.value_or(""));
    if (!program) return std::unexpected(program.error());
    detail::CStringArray argv;
    argv.push_back(spec.program);
    for (const auto& arg : spec.args) argv.push_back(arg);
    std::string cwd = spec.cwd ? spec.cwd->string() : std::string();

    detail::ChildPlan plan;
    StreamSetup streams;
    if (auto prepared = prepare_streams(spec, plan, streams); !prepared) return std::unexpected(prepared.error());
    plan.path = program->c_str();
    plan.argv = argv.data();
    plan.envp = env.data();
    plan.cwd = spec.cwd ? cwd.c_str() : nullptr;
    plan.new_session = spec.new_session;

    auto pid = detail::fork_exec(plan);
    if (!pid) return std::unexpected(pid.error());

    auto state = std::make_unique<Process::State>();
    state->pid = *pid;
    state->pidfd.reset(open_pidfd(*pid));
    if (!state->pidfd) {
        int error = errno;
        state->kill_group(SIGKILL);
        state->reap(true);
        return std::unexpected(ProcessError::from_errno(error));
    }
    state->in = std::move(streams.parent_ends[0]);
    state->out = std::move(streams.parent_ends[1]);
    state->err = std::move(streams.parent_ends[2]);
    return Process(std::move(state));
}

}  // namespace kestrova::platform
