#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::test {

// Output and exit of a finished run of the server binary.
struct ProcessResult {
    int exit_code = -1;
    std::string out;
    std::string err;
    bool killed_at_limit = false;  // still running at the time limit, so killed
};

// Runs the server binary under test to the end (for options and starts that exit), with
// `env` added; a run that outlasts `limit` is killed.
ProcessResult run_binary(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                         std::chrono::milliseconds limit = std::chrono::minutes(2));

// The server binary started with a private HOME and config folder, on
// 127.0.0.1 and a port the system picks unless `args` say otherwise.
class ServerProcess {
public:
    struct Options {
        std::vector<std::string> args;  // replaces the default "--host 127.0.0.1 --port 0"
        std::map<std::string, std::string> env;
        std::optional<std::filesystem::path> home;  // a fresh temporary folder when unset
    };
    explicit ServerProcess(Options options = {});
    ~ServerProcess();

    std::uint16_t port() const { return port_; }
    const std::filesystem::path& home() const;
    std::filesystem::path config_dir() const { return home() / ".config" / "kestrova"; }
    // Sends the signal and waits for the exit; returns the exit code.
    int stop(int signal_number = 2);
    // Waits for an exit (after a signal the test sent itself); nullopt when
    // the process still runs after `limit`.
    std::optional<int> wait_exit(std::chrono::milliseconds limit);
    // Everything written so far.
    std::string out() const;
    std::string err() const;
    int pid() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
};

}  // namespace kestrova::test
