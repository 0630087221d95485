#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "util/awaitable.hpp"

namespace kestrova::acp {

// How a child ended: its exit code, or the signal that ended it ("SIGKILL").
struct ExitStatus {
    std::optional<int> code;
    std::optional<std::string> signal;
    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

struct ChildSpec {
    std::string program;  // looked up on PATH when it holds no "/"
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;  // added to (or replacing in) the server's environment
    std::filesystem::path cwd;
    bool pipe_stdin = false;  // else /dev/null
};

// A child started in its own session (so it leads its own process group) with
// piped standard output and error. The object that holds it owns it: when it is
// destroyed before the child was reaped, the whole group gets SIGKILL and the
// child is reaped.
class ChildProcess {
public:
    static std::expected<std::shared_ptr<ChildProcess>, std::string> start(const ChildSpec& spec);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The pipe ends, handed over once (-1 afterwards or when not piped).
    int take_stdin() { return std::exchange(stdin_fd_, -1); }
    int take_stdout() { return std::exchange(stdout_fd_, -1); }
    int take_stderr() { return std::exchange(stderr_fd_, -1); }

    bool exited() const { return status_.has_value(); }
    // Signals the child's whole process group.
    void signal_group(int signal_number) const;
    // Waits for the child to end without blocking the thread and reaps it;
    // any number of callers may wait, each gets the same status.
    Task<ExitStatus> wait(asio::any_io_executor executor);
    // Blocks until the child has ended and reaps it.
    ExitStatus wait_blocking();

private:
    ChildProcess() = default;
    bool try_reap(bool block);

    pid_t pid_ = -1;
    int pidfd_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    int stderr_fd_ = -1;
    std::optional<ExitStatus> status_;
};

}  // namespace kestrova::acp
