/*
 * Runs a program on a pseudo terminal. PtyPair::open makes both ends, spawn_in_pty starts the
 * program with the child side as its three streams, and PtyMaster hands out duplicated descriptors
 * for writing and reading. PtyReader::read sleeps in poll on the terminal, on an eventfd written
 * when the PtyMaster is destroyed, and on the child's pidfd, so it wakes for output, hang-up or
 * exit. PtyChild notes the exit without reaping; terminate signals the session group by group and
 * reaps the leader last.
 */
#include "platform/pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <thread>

#include "platform/child_launch.hpp"
#include "platform/process_table.hpp"

namespace kestrova::platform {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// After the child has ended, output still in flight is read for this long at
// most, and reading stops earlier once the terminal has been quiet this long.
// Both only matter while a background job keeps the child side open.
constexpr auto drain_limit = 500ms;
constexpr auto drain_quiet = 50ms;

std::unexpected<ProcessError> last_error() { return std::unexpected(ProcessError::from_errno(errno)); }

Fd dup_fd(int fd) { return Fd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

// Uses the shell's convention for signals: a child killed by SIGKILL (9) gives 128 + 9 = 137.
int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 0;
}

// The process groups that still have a live member in session `sid`.
std::set<pid_t> session_groups(pid_t sid) {
    std::set<pid_t> groups;
    for (const auto& process : list_processes())
        if (process.session == sid && process.live()) groups.insert(process.pgrp);
    return groups;
}

// A job-control shell puts each job in a group of its own, so signalling the leader's group alone
// would miss background jobs.
void signal_session(pid_t sid, int sig) {
    ::killpg(sid, sig);
    for (pid_t group : session_groups(sid))
        if (group != sid) ::killpg(group, sig);
}

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

std::expected<PtyPair, ProcessError> PtyPair::open(PtySize size) {
    Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master) return last_error();
    if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) return last_error();
    // Opens the child side through the master descriptor, so no /dev/pts path has to be looked up;
    // O_NOCTTY keeps it from becoming this process's controlling terminal.
    Fd child(::ioctl(master.get(), TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!child) return last_error();

    // UTF-8 aware line editing: erasing a character removes all of its bytes.
    termios modes{};
    if (::tcgetattr(child.get(), &modes) == 0) {
        modes.c_iflag |= IUTF8;
        ::tcsetattr(child.get(), TCSANOW, &modes);
    }
    int flags = ::fcntl(master.get(), F_GETFL);
    // A read after a wake-up that brought no data then gives EAGAIN instead of blocking. The flag
    // belongs to the open file description, so the duplicates for reader and writer share it.
    if (flags < 0 || ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK) != 0) return last_error();
    Fd hangup(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!hangup) return last_error();

    PtyPair pair{std::unique_ptr<PtyMaster>(new PtyMaster(std::move(master), std::move(hangup))), std::move(child)};
    // A size with a zero in it is skipped here, whereas resize() answers EINVAL for it.
    if (size.rows > 0 && size.cols > 0) {
        if (auto sized = pair.master->resize(size); !sized) return std::unexpected(sized.error());
    }
    return pair;
}

// Readers poll the eventfd but never take its count, so this one write ends current and later
// reads alike through their own duplicates.
PtyMaster::~PtyMaster() {
    std::uint64_t one = 1;
    if (hangup_) {
        [[maybe_unused]] auto n = ::write(hangup_.get(), &one, sizeof one);
    }
}

std::expected<void, ProcessError> PtyMaster::resize(PtySize size) const {
    // A window without rows or columns breaks the programs in it; refused like a bad argument.
    if (size.rows == 0 || size.cols == 0) return std::unexpected(ProcessError::from_errno(EINVAL));
    winsize ws{size.rows, size.cols, size.pixel_width, size.pixel_height};
    if (::ioctl(fd_.get(), TIOCSWINSZ, &ws) != 0) return last_error();
    return {};
}

std::expected<PtySize, ProcessError> PtyMaster::size() const {
    winsize ws{};
    if (::ioctl(fd_.get(), TIOCGWINSZ, &ws) != 0) return last_error();
    return PtySize{ws.ws_row, ws.ws_col, ws.ws_xpixel, ws.ws_ypixel};
}

std::expected<Fd, ProcessError> PtyMaster::take_writer() const {
    Fd fd = dup_fd(fd_.get());
    if (!fd) return last_error();
    return fd;
}

// The reader owns duplicates of all three descriptors, so they stay open after the PtyMaster and
// the PtyChild have gone.
std::expected<PtyReader, ProcessError> PtyMaster::take_reader(const PtyChild& child) const {
    Fd fd = dup_fd(fd_.get());
    Fd hangup = dup_fd(hangup_.get());
    Fd exit = dup_fd(child.exit_fd_.get());
    if (!fd || !hangup || !exit) return last_error();
    return PtyReader(std::move(fd), std::move(hangup), std::move(exit));
}

// Blocks without limit while the child lives. 0 means the end: hang-up, closed terminal, failed
// poll or finished drain.
std::size_t PtyReader::read(std::span<char> buffer) {
    for (;;) {
        int timeout = -1;
        if (child_ended_) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(drain_deadline_ - Clock::now());
            if (left <= 0ms) return 0;
            // Waits for quiet but never past the drain's end: with 200ms left it waits 50ms, with
            // 20ms left only 20ms.
            timeout = static_cast<int>(
                std::min(left, std::chrono::duration_cast<std::chrono::milliseconds>(drain_quiet)).count());
        }
        // poll skips a negative descriptor. The pidfd of an ended child stays readable and would
        // otherwise end every wait at once.
        pollfd fds[3] = {
            {fd_.get(), POLLIN, 0}, {hangup_.get(), POLLIN, 0}, {child_ended_ ? -1 : child_exit_.get(), POLLIN, 0}};
        int ready = ::poll(fds, 3, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        // Hang-up goes first, so output still pending is not returned after it.
        if (fds[1].revents != 0) {
            hung_up_ = true;
            return 0;
        }
        // Bytes are returned before the exit is looked at, so output sent just before the child
        // ended is not lost.
        if (fds[0].revents != 0) {
            auto n = ::read(fd_.get(), buffer.data(), buffer.size());
            if (n > 0) return static_cast<std::size_t>(n);
            // EIO: the last child-side descriptor is gone.
            if (n == 0 || (errno != EAGAIN && errno != EINTR)) return 0;
        }
        if (fds[2].revents != 0) {
            child_ended_ = true;
            drain_deadline_ = Clock::now() + drain_limit;
            continue;
        }
        if (ready == 0 && child_ended_) return 0;
    }
}

// The descriptor is non-blocking, so 0 means nothing to read yet as well as the end.
std::size_t PtyReader::read_ready(std::span<char> buffer) {
    auto n = ::read(fd_.get(), buffer.data(), buffer.size());
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::size_t PtyReader::read_until(std::span<char> buffer, Clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left < 0ms) return 0;
        pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {hangup_.get(), POLLIN, 0}};
        int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || fds[1].revents != 0 || fds[0].revents == 0) return 0;
        return read_ready(buffer);
    }
}

// Without a grace period SIGKILL follows the first signals at once; the destructor still blocks
// until the leader is reaped.
PtyChild::~PtyChild() { terminate(0ms); }

std::optional<int> PtyChild::try_wait() {
    std::lock_guard lock(mutex_);
    if (code_) return code_;
    // Observed without reaping: the zombie keeps the child's pid, which is also
    // its session's and group's id, from being reused until terminate().
    siginfo_t info{};
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(exit_fd_.get()), &info,
                 WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno != EINTR) code_ = 0;  // not waitable any more: nothing left to learn
        return code_;
    }
    // With WNOHANG a child that still runs also counts as success, told apart by si_pid being 0.
    if (info.si_pid == 0) return std::nullopt;
    code_ = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
    return code_;
}

std::optional<int> PtyChild::wait_for(std::chrono::milliseconds limit) {
    if (auto code = try_wait()) return code;
    pollfd fd{exit_fd_.get(), POLLIN, 0};
    auto deadline = Clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left < 0ms) left = 0ms;
        int r = ::poll(&fd, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        // try_wait decides whether poll saw the exit, timed out or failed, so a limit of 0 is a
        // plain check.
        return try_wait();
    }
}

// terminate_mutex_ is held throughout, so a second caller waits and then finds reaped_ set. mutex_
// guards only the exit code, which leaves try_wait usable during the grace.
void PtyChild::terminate(std::chrono::milliseconds grace) {
    std::lock_guard lock(terminate_mutex_);
    if (reaped_) return;
    // A job of the session may have been stopped; SIGCONT lets it see the others.
    for (int sig : {SIGHUP, SIGCONT, SIGTERM}) signal_session(pid_, sig);
    auto deadline = Clock::now() + grace;
    while (Clock::now() < deadline) {
        bool ended = try_wait().has_value();
        // The leader's exit is not enough: its session's other groups get the rest of the grace
        // too.
        if (ended && session_groups(pid_).empty()) break;
        // Once the leader has ended, its pidfd would make poll return at once and the loop spin,
        // so the remaining groups are checked after a sleep.
        if (ended) {
            std::this_thread::sleep_for(10ms);
        } else {
            pollfd fd{exit_fd_.get(), POLLIN, 0};
            ::poll(&fd, 1, 10);
        }
    }
    // A few rounds catch processes forked while the previous round was sent.
    for (int round = 0; round < 20; ++round) {
        auto groups = session_groups(pid_);
        if (groups.empty()) break;
        for (pid_t group : groups) ::killpg(group, SIGKILL);
        std::this_thread::sleep_for(1ms);
    }
    ::kill(pid_, SIGKILL);
    int status = 0;
    pid_t r;
    do {
        // Reaping comes after the last signal because it frees the pid, by which the session and
        // its groups are found.
        r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    {
        std::lock_guard code_lock(mutex_);
        // A code already stored by try_wait is kept, so callers never see the answer change.
        if (!code_ && r == pid_) code_ = exit_code_of(status);
        if (!code_) code_ = 0;
    }
    reaped_ = true;
}

// The plan points into command, argv and envp, so these must live until fork_exec returns. The
// environment passed is command.env alone, with nothing of the server's added.
std::expected<std::unique_ptr<PtyChild>, ProcessError> spawn_in_pty(const PtyCommand& command, const Fd& child_side) {
    detail::CStringArray argv, envp;
    argv.push_back(command.program);
    for (const auto& arg : command.args) argv.push_back(arg);
    for (const auto& var : command.env) envp.push_back(var);
    detail::ChildPlan plan;
    plan.path = command.program.c_str();
    plan.argv = argv.data();
    plan.envp = envp.data();
    plan.cwd = command.cwd.empty() ? nullptr : command.cwd.c_str();
    plan.stdio = {child_side.get(), child_side.get(), child_side.get()};
    plan.controlling_terminal = child_side.get();

    auto pid = detail::fork_exec(plan);
    if (!pid) return std::unexpected(pid.error());
    Fd exit_fd(pidfd_open(*pid));
    if (!exit_fd) {
        // Taken before kill and waitpid, which can overwrite errno.
        auto error = last_error();
        ::kill(*pid, SIGKILL);
        while (::waitpid(*pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return error;
    }
    return std::unique_ptr<PtyChild>(new PtyChild(*pid, std::move(exit_fd)));
}

}  // namespace kestrova::platform
