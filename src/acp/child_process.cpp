/*
 * Runs a program in its own session with its output on pipes, and signals and reaps it. start()
 * prepares pipes, file actions, signal state, arguments and environment before the spawn, so a
 * failure up to there leaves no process, and the Fd wrappers close what was opened. Afterwards
 * pid_ and status_ carry the state: status_ stays empty until try_reap() has collected the child,
 * and both waits, signal_group() and the destructor go by it.
 */
#include "acp/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/os_error.hpp"

extern char** environ;

namespace kestrova::acp {

namespace {

// Owns one descriptor, -1 meaning none. Early returns in start() rely on the destructor to close
// the pipe ends.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    // Swapping hands the old descriptor to the other object, whose destructor closes it.
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd, other.fd);
        return *this;
    }
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

struct Pipe {
    Fd read, write;
};

// O_CLOEXEC keeps the ends out of unrelated children, where a stray write end would hold back
// end-of-file.
std::expected<Pipe, std::string> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(util::os_error_text(errno));
    Pipe p;
    p.read.fd = fds[0];
    p.write.fd = fds[1];
    return p;
}

std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& additions) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    for (const auto& [name, value] : additions) {
        // The "=" keeps longer names apart: adding A with value 2 to A=1 and AB=3 removes only A=1
        // and gives AB=3, A=2.
        std::string prefix = name + "=";
        std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(prefix); });
        env.push_back(prefix + value);
    }
    return env;
}

std::string signal_name(int sig) {
    const char* abbrev = ::sigabbrev_np(sig);
    return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

}  // namespace

std::expected<std::shared_ptr<ChildProcess>, std::string> ChildProcess::start(const ChildSpec& spec) {
    auto out = make_pipe();
    if (!out) return std::unexpected(out.error());
    auto err = make_pipe();
    if (!err) return std::unexpected(err.error());
    std::optional<Pipe> in;
    if (spec.pipe_stdin) {
        auto p = make_pipe();
        if (!p) return std::unexpected(p.error());
        in = std::move(*p);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in)
        posix_spawn_file_actions_adddup2(&actions, in->read.fd, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out->write.fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err->write.fd, 2);
    if (!spec.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // SETSID makes the group id equal the pid, as signal_group() needs. The other two flags
    // activate the sets below; without them the child would inherit ignored and blocked signals.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);

    std::vector<std::string> argv_text;
    argv_text.push_back(spec.program);
    argv_text.insert(argv_text.end(), spec.args.begin(), spec.args.end());
    std::vector<char*> argv;
    // Pointers are taken only once argv_text is complete, since growing it could move the strings.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = child_environment(spec.env);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc = spec.program.find('/') == std::string::npos
                 ? ::posix_spawnp(&pid, spec.program.c_str(), &actions, &attr, argv.data(), envp.data())
                 : ::posix_spawn(&pid, spec.program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The spawn calls return the error number instead of setting errno.
    if (rc != 0) return std::unexpected(util::os_error_text(rc));

    auto child = std::shared_ptr<ChildProcess>(new ChildProcess());
    child->pid_ = pid;
    child->pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // The write ends stay behind in out and err and close on return; if they stayed open here, the
    // reader would not see end-of-file after the child ended.
    child->stdout_fd_ = out->read.release();
    child->stderr_fd_ = err->read.release();
    if (in) child->stdin_fd_ = in->write.release();
    return child;
}

ChildProcess::~ChildProcess() {
    if (!status_ && pid_ > 0) {
        signal_group(SIGKILL);
        try_reap(true);
    }
    for (int fd : {pidfd_, stdin_fd_, stdout_fd_, stderr_fd_})
        if (fd >= 0) ::close(fd);
}

// A pid_ of 0 would make kill() address the server's own group, hence the check first.
void ChildProcess::signal_group(int signal_number) const {
    if (pid_ <= 0) return;
    // The child leads its own group (setsid), so -pid reaches everything it
    // started there, also after the leader itself has exited: the kernel keeps
    // the id reserved while the group has members.
    if (::kill(-pid_, signal_number) != 0 && !status_) ::kill(pid_, signal_number);
}

// Returns true once status_ is set, and false only when a non-blocking call finds the child still
// running.
bool ChildProcess::try_reap(bool block) {
    if (status_) return true;
    int raw = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &raw, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    if (r < 0) {
        status_ = ExitStatus{};  // not ours to reap any more; nothing known
        return true;
    }
    if (WIFEXITED(raw))
        status_ = ExitStatus{WEXITSTATUS(raw), std::nullopt};
    else
        status_ = ExitStatus{std::nullopt, signal_name(WTERMSIG(raw))};
    return true;
}

Task<ExitStatus> ChildProcess::wait(asio::any_io_executor executor) {
    while (!try_reap(false)) {
        // The stream_descriptor closes what it is given, so each round watches a duplicate and
        // pidfd_ stays usable for other waiters.
        int fd = pidfd_ >= 0 ? ::dup(pidfd_) : -1;
        if (fd < 0) {
            // Without a pidfd, poll gently; this path is only a fallback.
            asio::steady_timer timer(executor, std::chrono::milliseconds(20));
            co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        asio::posix::stream_descriptor watch(executor, fd);
        // A pidfd becomes readable when its process ends. The result is ignored because the loop
        // asks try_reap() again.
        co_await watch.async_wait(asio::posix::stream_descriptor::wait_read, asio::as_tuple(asio::use_awaitable));
    }
    co_return *status_;
}

ExitStatus ChildProcess::wait_blocking() {
    // A blocking waitpid() does not return 0, so status_ is set when this comes back.
    try_reap(true);
    return *status_;
}

}  // namespace kestrova::acp
