/*
 * Starts the server binary as a child process with its output on pipes, either to run to its end
 * or to serve while a test talks to it. `run_binary` polls both pipes on the calling thread until
 * they close, then reaps the child. `ServerProcess` gives each pipe a reader thread and waits for
 * the line on standard output that names the port. Both start the child through `spawn` and
 * default to a temporary home. A child must be reaped once only, which `reaped` keeps track of.
 */
#include "support/server_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "support/pattern.hpp"
#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"

extern char** environ;

namespace kestrova::test {

namespace {

// The read ends of the child's pipes; whoever takes them from `spawn` has to close them.
struct Spawned {
    pid_t pid = -1;
    int out_fd = -1;
    int err_fd = -1;
};

std::vector<std::string> child_environment(const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // Dropped so that settings in the developer's shell do not reach the server. `extra` is
    // applied afterwards, so a test can still set them.
    env.erase("KESTROVA_HOST");
    env.erase("KESTROVA_PORT");
    env.erase("KESTROVA_LOG");
    for (const auto& [k, v] : extra) env[k] = v;
    std::vector<std::string> out;
    for (const auto& [k, v] : env) out.push_back(k + "=" + v);
    return out;
}

Spawned spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    int out[2], err[2];
    // Close-on-exec keeps other children from inheriting the write ends, which would hold back the
    // end of the stream. The copies made by `adddup2` on 1 and 2 do not carry the flag and stay
    // open in the server.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    const std::string binary = server_binary().string();
    std::vector<std::string> argv_s{binary};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into `argv_s`, which must not change until the spawn is done; `envp`
    // depends on `env_s` in the same way.
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto env_s = child_environment(env);
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    Spawned s;
    int rc = ::posix_spawn(&s.pid, binary.c_str(), &fa, nullptr, argv.data(), envp.data());
    // The parent's write ends are closed next: while one stayed open, reading the pipe would never
    // reach its end.
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) throw std::runtime_error("posix_spawn failed");
    s.out_fd = out[0];
    s.err_fd = err[0];
    return s;
}

// Under the sanitizers a fault in the server is a report on its standard
// error, which a test that only looks at answers would miss.
void expect_no_sanitizer_report(const std::string& err) {
    for (std::string_view mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer"}) {
        if (err.find(mark) != std::string::npos) {
            ADD_FAILURE() << "the server reported a fault:\n" << err;
            return;
        }
    }
}

// Follows the shell's convention for signals: a child ended by SIGKILL (9) gives 137.
int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

ProcessResult run_binary(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                         std::chrono::milliseconds limit) {
    TempDir home;
    auto full_env = env;
    // `try_emplace` leaves a value the caller passed in place.
    full_env.try_emplace("HOME", home.path().string());
    full_env.try_emplace("XDG_CONFIG_HOME", (home.path() / ".config").string());
    auto s = spawn(args, full_env);
    ProcessResult r;
    pollfd fds[2] = {{s.out_fd, POLLIN, 0}, {s.err_fd, POLLIN, 0}};
    int open = 2;
    char buf[4096];
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Both pipes are drained together, since a child blocked on a full one would never finish. The
    // loop ends when both have closed.
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 && !r.killed_at_limit) {
            ::kill(s.pid, SIGKILL);
            // From here on `poll` waits without a limit, as the kill closes the child's ends.
            // Setting this also keeps a negative time left from being passed on.
            r.killed_at_limit = true;
        }
        ::poll(fds, 2, r.killed_at_limit ? -1 : static_cast<int>(left.count()));
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                ::close(fds[i].fd);
                // `poll` ignores negative descriptors, so the closed pipe no longer wakes the
                // loop.
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    int status = 0;
    ::waitpid(s.pid, &status, 0);
    r.exit_code = exit_code_of(status);
    expect_no_sanitizer_report(r.err);
    return r;
}

// What the reader threads share with the caller: `mu` guards `out`, `err` and `out_closed`, and
// `cv` signals each change. `own_home` is set only when the caller named no home.
struct ServerProcess::Impl {
    std::unique_ptr<TempDir> own_home;
    std::filesystem::path home;
    Spawned child;
    mutable std::mutex mu;
    std::condition_variable cv;
    std::string out, err;
    bool out_closed = false;
    std::thread out_reader, err_reader;
    bool reaped = false;
    int exit_code = -1;

    void read_into(int fd, std::string& sink, bool is_out) {
        char buf[4096];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            // Taken after the read returns, so a silent server does not block callers of `out()`
            // and `err()`.
            std::lock_guard lk(mu);
            if (n <= 0) {
                if (is_out) out_closed = true;
                cv.notify_all();
                break;
            }
            sink.append(buf, static_cast<std::size_t>(n));
            cv.notify_all();
        }
        ::close(fd);
    }
};

ServerProcess::ServerProcess(Options options) : impl_(std::make_unique<Impl>()) {
    if (options.home) {
        impl_->home = *options.home;
    } else {
        impl_->own_home = std::make_unique<TempDir>();
        impl_->home = impl_->own_home->path();
    }
    auto env = options.env;
    env.try_emplace("HOME", impl_->home.string());
    env.try_emplace("XDG_CONFIG_HOME", (impl_->home / ".config").string());
    env.try_emplace("XDG_DATA_HOME", (impl_->home / ".local" / "share").string());
    // Port 0 lets the system choose, so servers can run side by side; the port is learnt from the
    // banner. Arguments from the caller replace these defaults entirely.
    auto args = options.args.empty() ? std::vector<std::string>{"--host", "127.0.0.1", "--port", "0"} : options.args;
    args.push_back("--no-open");
    impl_->child = spawn(args, env);
    impl_->out_reader = std::thread([this] { impl_->read_into(impl_->child.out_fd, impl_->out, true); });
    impl_->err_reader = std::thread([this] { impl_->read_into(impl_->child.err_fd, impl_->err, false); });

    // The newline is part of the pattern so that a port is not read half-written: "...:43125\n"
    // gives 43125, while "...:431" does not match yet.
    constexpr std::string_view banner = R"(Server running on http://[^\s]*:(\d+)\n)";
    std::unique_lock lk(impl_->mu);
    // A server that exits early closes its output, which ends the wait well before the 60 seconds.
    impl_->cv.wait_for(lk, std::chrono::seconds(60),
                       [&] { return contains_match(impl_->out, banner) || impl_->out_closed; });
    auto m = search_groups(impl_->out, banner);
    if (!m) {
        std::string why = "server did not start\nstdout:\n" + impl_->out + "\nstderr:\n" + impl_->err;
        // `stop` joins the readers, which need `mu` to finish, so holding it here would deadlock.
        // The destructor does not run when a constructor throws, so the child and threads have to
        // be dealt with before the throw.
        lk.unlock();
        stop(SIGKILL);
        throw std::runtime_error(why);
    }
    port_ = static_cast<std::uint16_t>(std::stoi((*m)[1]));
}

ServerProcess::~ServerProcess() { stop(SIGKILL); }

const std::filesystem::path& ServerProcess::home() const { return impl_->home; }

int ServerProcess::stop(int signal_number) {
    // Once reaped, the pid may belong to another process, so it must not be signalled again. A
    // repeated call returns the stored code.
    if (impl_->reaped) return impl_->exit_code;
    ::kill(impl_->child.pid, signal_number);
    int status = 0;
    ::waitpid(impl_->child.pid, &status, 0);
    impl_->reaped = true;
    impl_->exit_code = exit_code_of(status);
    // The readers stop at the end of the pipes; after the joins `err` is complete and can be read
    // without the lock.
    if (impl_->out_reader.joinable()) impl_->out_reader.join();
    if (impl_->err_reader.joinable()) impl_->err_reader.join();
    expect_no_sanitizer_report(impl_->err);
    return impl_->exit_code;
}

std::optional<int> ServerProcess::wait_exit(std::chrono::milliseconds limit) {
    if (impl_->reaped) return impl_->exit_code;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // With WNOHANG, 0 means the child is still running. Giving up leaves it unreaped, so a later
    // `stop` or `wait_exit` still works.
    while (::waitpid(impl_->child.pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    impl_->reaped = true;
    impl_->exit_code = exit_code_of(status);
    if (impl_->out_reader.joinable()) impl_->out_reader.join();
    if (impl_->err_reader.joinable()) impl_->err_reader.join();
    return impl_->exit_code;
}

std::string ServerProcess::out() const {
    // Returns a copy made under the lock, because a reader may be appending at the same time.
    std::lock_guard lk(impl_->mu);
    return impl_->out;
}

std::string ServerProcess::err() const {
    std::lock_guard lk(impl_->mu);
    return impl_->err;
}

int ServerProcess::pid() const { return impl_->child.pid; }

}  // namespace kestrova::test
