// Stand-in for the shared process layer until it is available: the runner
// only needs these two calls, so the swap stays inside this file.
#include "git/child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/os_error.hpp"

extern char** environ;

namespace kestrova::git {

namespace fs = std::filesystem;

namespace {

constexpr auto terminate_grace = std::chrono::seconds(1);

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

ChildFailure os_failure(int error) { return {ChildFailure::Kind::Other, util::os_error_text(error)}; }

// A regular file with the execute bit, in the first PATH folder that has one.
std::optional<std::string> find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view folders = path ? path : "";
    while (true) {
        const std::size_t colon = folders.find(':');
        const std::string folder(folders.substr(0, colon));
        const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos) return std::nullopt;
        folders.remove_prefix(colon + 1);
    }
}

struct Spawned {
    pid_t pid;
    Fd out, err;
};

std::expected<Spawned, ChildFailure> spawn(const fs::path& dir, const std::vector<std::string>& argv,
                                           const ChildEnv& extra) {
    auto program = find_program(argv.at(0));
    if (!program) return std::unexpected(ChildFailure{ChildFailure::Kind::NotFound, "not found"});

    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        const std::size_t eq = text.find('=');
        if (eq != std::string_view::npos) variables[std::string(text.substr(0, eq))] = text.substr(eq + 1);
    }
    for (const auto& [name, value] : extra) variables[name] = value;
    std::vector<std::string> env_text;
    for (const auto& [name, value] : variables) env_text.push_back(name + "=" + value);
    std::vector<char*> env_ptrs, arg_ptrs;
    for (auto& entry : env_text) env_ptrs.push_back(entry.data());
    env_ptrs.push_back(nullptr);
    std::vector<std::string> args = argv;
    for (auto& arg : args) arg_ptrs.push_back(arg.data());
    arg_ptrs.push_back(nullptr);

    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(os_failure(errno));
    Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(os_failure(errno));
    Fd err_read(err_pipe[0]), err_write(err_pipe[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own session: no controlling terminal, and one group to end on a time limit.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, program->c_str(), &actions, &attributes, arg_ptrs.data(), env_ptrs.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) return std::unexpected(os_failure(error));
    return Spawned{pid, std::move(out_read), std::move(err_read)};
}

int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return exit_code(status);
}

// The exit code of a child whose exit was awaited; a child still running (the
// wait was cancelled with the caller) has its group killed and is reaped.
std::expected<int, ChildFailure> finish(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return exit_code(status);
    ::kill(-pid, SIGKILL);
    reap(pid);
    return std::unexpected(ChildFailure{ChildFailure::Kind::Other, "operation cancelled"});
}

// Reads both pipes to their end without either filling up.
void drain_both(Fd& out_fd, Fd& err_fd, std::string& out, std::string& err) {
    pollfd fds[2] = {{out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    char buffer[65536];
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

using asio::experimental::awaitable_operators::operator&&;
using asio::experimental::awaitable_operators::operator||;

Task<void> read_all(asio::posix::stream_descriptor& stream, std::string& sink) {
    char buffer[65536];
    for (;;) {
        auto [error, n] = co_await stream.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
        sink.append(buffer, n);
        if (error) co_return;
    }
}

Task<void> wait_until(std::chrono::steady_clock::time_point deadline) {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Waits until the child has exited (its pidfd turns readable), or the deadline.
Task<void> wait_exit(asio::posix::stream_descriptor& pidfd, std::chrono::steady_clock::time_point deadline) {
    co_await (pidfd.async_wait(asio::posix::descriptor_base::wait_read, asio::as_tuple(asio::use_awaitable)) ||
              wait_until(deadline));
}

}  // namespace

Task<std::expected<ChildResult, ChildFailure>> run_child(const fs::path& dir, const std::vector<std::string>& argv,
                                                         const ChildEnv& env,
                                                         std::optional<std::chrono::steady_clock::time_point> deadline) {
    auto spawned = spawn(dir, argv, env);
    if (!spawned) co_return std::unexpected(spawned.error());
    const pid_t pid = spawned->pid;
    const int raw_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (raw_pidfd < 0) {
        const int error = errno;
        ::kill(-pid, SIGKILL);
        reap(pid);
        co_return std::unexpected(os_failure(error));
    }
    auto executor = co_await asio::this_coro::executor;
    asio::posix::stream_descriptor out(executor, spawned->out.release());
    asio::posix::stream_descriptor err(executor, spawned->err.release());
    asio::posix::stream_descriptor pidfd(executor, raw_pidfd);
    ChildResult result;

    auto collect = read_all(out, result.out) && read_all(err, result.err) &&
                   pidfd.async_wait(asio::posix::descriptor_base::wait_read, asio::as_tuple(asio::use_awaitable));
    bool finished = true;
    if (deadline)
        finished = (co_await (std::move(collect) || wait_until(*deadline))).index() == 0;
    else
        co_await std::move(collect);
    if (finished) {
        auto code = finish(pid);
        if (!code) co_return std::unexpected(code.error());
        result.code = *code;
        co_return result;
    }
    // Time is up: end the whole group, and reap the child before answering.
    ::kill(-pid, SIGTERM);
    co_await wait_exit(pidfd, std::chrono::steady_clock::now() + terminate_grace);
    // Whatever of the group is left, the child included, ends now; the group
    // cannot be reused before the child is reaped.
    ::kill(-pid, SIGKILL);
    reap(pid);
    co_return std::unexpected(ChildFailure{ChildFailure::Kind::TimedOut, {}});
}

std::expected<ChildResult, ChildFailure> run_child_blocking(const fs::path& dir, const std::vector<std::string>& argv,
                                                            const ChildEnv& env) {
    auto spawned = spawn(dir, argv, env);
    if (!spawned) return std::unexpected(spawned.error());
    ChildResult result;
    drain_both(spawned->out, spawned->err, result.out, result.err);
    result.code = reap(spawned->pid);
    return result;
}

}  // namespace kestrova::git
