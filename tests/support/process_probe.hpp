#pragma once

// Waiting for states that no event announces: a file a child writes, a
// process group gone.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace kestrova::test {

// Polls `ready` until it holds or `limit` (a bound only a hang exceeds) has passed.
template <class F>
bool eventually(F ready, std::chrono::steady_clock::duration limit = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A process that has ended; a zombie its new parent has not reaped yet counts as ended.
inline bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    return !stat || text.find(") Z ") != std::string::npos;
}

// The pid a child wrote to `file` (one line), once the line is complete.
inline std::optional<pid_t> pid_in(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!std::getline(in, line) || in.eof() || line.empty()) return std::nullopt;
    return static_cast<pid_t>(std::stol(line));
}

}  // namespace kestrova::test
