#pragma once

// Facts about processes a test waits for with `eventually`: a process gone, a
// pid a child wrote.

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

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

}  // namespace kestrova::test
