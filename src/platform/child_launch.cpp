#include "platform/child_launch.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/fd.hpp"

namespace kestrova::platform::detail {

char* const* CStringArray::data() {
    pointers_.clear();
    for (auto& text : strings_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
    return pointers_.data();
}

namespace {

[[noreturn]] void report_and_exit(int report_fd, int error) {
    ssize_t written;
    do written = ::write(report_fd, &error, sizeof error);
    while (written < 0 && errno == EINTR);
    ::_exit(127);
}

void close_other_fds(int keep, int fd_limit) {
    bool done = (keep <= 3 || ::close_range(3, keep - 1, 0) == 0) &&
                ::close_range(static_cast<unsigned>(keep) + 1, ~0U, 0) == 0;
    if (done) return;
    for (int fd = 3; fd < fd_limit; ++fd)  // kernels before 5.9 lack close_range
        if (fd != keep) ::close(fd);
}

// Runs in the child: async-signal-safe calls only.
[[noreturn]] void run_child(const ChildPlan& plan, int report_fd, int fd_limit) {
    // Handlers of the server must not run here, and an ignored SIGPIPE must
    // not be passed on to the program.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &default_action, nullptr);

    if ((plan.new_session ? ::setsid() : ::setpgid(0, 0)) < 0) report_and_exit(report_fd, errno);
    if (plan.controlling_terminal >= 0 && ::ioctl(plan.controlling_terminal, TIOCSCTTY, 0) < 0)
        report_and_exit(report_fd, errno);

    // Sources below 3 other than their own slot move up first, so installing
    // one stream cannot overwrite the source of another.
    std::array<int, 3> sources = plan.stdio;
    for (int i = 0; i < 3; ++i)
        if (sources[i] >= 0 && sources[i] < 3 && sources[i] != i) {
            sources[i] = ::fcntl(sources[i], F_DUPFD_CLOEXEC, 3);
            if (sources[i] < 0) report_and_exit(report_fd, errno);
        }
    for (int i = 0; i < 3; ++i) {
        if (sources[i] < 0) continue;
        if (sources[i] == i)
            ::fcntl(i, F_SETFD, 0);  // keep it across exec
        else if (::dup2(sources[i], i) < 0)
            report_and_exit(report_fd, errno);
    }

    if (plan.cwd && ::chdir(plan.cwd) < 0) report_and_exit(report_fd, errno);
    close_other_fds(report_fd, fd_limit);

    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(plan.path, plan.argv, plan.envp);
    report_and_exit(report_fd, errno);
}

int descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 65536;
    return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
}

void reap_blocking(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Attributes and file actions of one spawn, released with it.
class SpawnSetup {
public:
    SpawnSetup() {
        ::posix_spawnattr_init(&attributes_);
        ::posix_spawn_file_actions_init(&actions_);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawnattr_t* attributes() { return &attributes_; }
    posix_spawn_file_actions_t* actions() { return &actions_; }

private:
    posix_spawnattr_t attributes_;
    posix_spawn_file_actions_t actions_;
};

// The steps of run_child as spawn attributes and file actions, for a plan
// without a controlling terminal. `moved` keeps copies of standard-stream
// sources that lie below 3 in another slot, so that installing one stream
// cannot overwrite the source of another.
int prepare_spawn(const ChildPlan& plan, SpawnSetup& setup, std::array<Fd, 3>& moved) {
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    flags |= plan.new_session ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
    int error = ::posix_spawnattr_setflags(setup.attributes(), flags);
    if (error == 0) error = ::posix_spawnattr_setsigdefault(setup.attributes(), &all);
    if (error == 0) error = ::posix_spawnattr_setsigmask(setup.attributes(), &none);
    if (error == 0 && !plan.new_session) error = ::posix_spawnattr_setpgroup(setup.attributes(), 0);
    std::array<int, 3> sources = plan.stdio;
    for (int i = 0; i < 3 && error == 0; ++i) {
        if (sources[i] < 0 || sources[i] >= 3 || sources[i] == i) continue;
        moved[i].reset(::fcntl(sources[i], F_DUPFD_CLOEXEC, 3));
        if (!moved[i]) return errno;
        sources[i] = moved[i].get();
    }
    // A source in its own slot loses close-on-exec through the same action.
    for (int i = 0; i < 3 && error == 0; ++i)
        if (sources[i] >= 0) error = ::posix_spawn_file_actions_adddup2(setup.actions(), sources[i], i);
    if (error == 0 && plan.cwd) error = ::posix_spawn_file_actions_addchdir_np(setup.actions(), plan.cwd);
    if (error == 0) error = ::posix_spawn_file_actions_addclosefrom_np(setup.actions(), 3);
    return error;
}

// The child shares the server's memory until it executes (no copy of the
// server's page tables, which fork makes for every git run), so it does only
// what spawn attributes and file actions can say.
std::expected<pid_t, ProcessError> spawn_exec(const ChildPlan& plan) {
    SpawnSetup setup;
    std::array<Fd, 3> moved;
    int error = prepare_spawn(plan, setup, moved);
    pid_t pid = 0;
    if (error == 0) error = ::posix_spawn(&pid, plan.path, setup.actions(), setup.attributes(), plan.argv, plan.envp);
    if (error != 0) return std::unexpected(ProcessError::from_errno(error));
    return pid;
}

}  // namespace

std::expected<pid_t, ProcessError> fork_exec(const ChildPlan& plan) {
    if (plan.controlling_terminal < 0) return spawn_exec(plan);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) < 0) return std::unexpected(ProcessError::from_errno(errno));
    Fd report_read(ends[0]), report_write(ends[1]);
    // The report pipe must survive the child's stream setup on 0 to 2.
    if (report_write.get() < 3) {
        int moved = ::fcntl(report_write.get(), F_DUPFD_CLOEXEC, 3);
        if (moved < 0) return std::unexpected(ProcessError::from_errno(errno));
        report_write.reset(moved);
    }
    int fd_limit = descriptor_limit();

    // No signal handler may run in the child before it resets them.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid_t pid = ::fork();
    if (pid == 0) run_child(plan, report_write.get(), fd_limit);
    int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    report_write.reset();
    if (pid < 0) return std::unexpected(ProcessError::from_errno(fork_error));

    int child_error = 0;
    ssize_t got;
    do got = ::read(report_read.get(), &child_error, sizeof child_error);
    while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof child_error)) {
        reap_blocking(pid);
        return std::unexpected(ProcessError::from_errno(child_error));
    }
    return pid;
}

}  // namespace kestrova::platform::detail
