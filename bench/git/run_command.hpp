#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace bench {

// Runs a command in `dir` to its end, answering its standard output; aborts
// the benchmark when it fails.
std::string run(const std::filesystem::path& dir, std::vector<std::string> argv);

}  // namespace bench
