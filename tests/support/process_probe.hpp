#pragma once

// Facts about processes a test waits for with `eventually`: a process gone, a
// pid a child wrote, the children running a program.

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/eventually.hpp"

namespace kestrova::test {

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

// The children of this process that run `program` (by the name of their
// executable) and have not ended.
inline std::vector<pid_t> children_running(const std::string& program) {
    namespace fs = std::filesystem;
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        const auto close = text.rfind(") ");
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        fields >> state >> parent;
        std::error_code error;
        if (parent == ::getpid() && state != 'Z' && fs::read_symlink(entry.path() / "exe", error).filename() == program)
            found.push_back(std::stoi(name));
    }
    return found;
}

}  // namespace kestrova::test
