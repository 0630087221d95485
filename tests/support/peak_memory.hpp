#pragma once

// The process's peak resident memory, for tests that bound what a step holds.

#include <cstddef>
#include <fstream>
#include <string>

namespace kestrova::test {

// The peak in bytes since the process started or the peak was last reset.
inline std::size_t peak_memory_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6)) * 1024;
    return 0;
}

// Lowers the peak to what the process holds now, so that the next reading
// tells the most held since.
inline void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace kestrova::test
