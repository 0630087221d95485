#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova::ai {

// Shrinks a unified diff towards `budget` bytes, stopping at the first stage
// that fits: unchanged; lines longer than 256 bytes cut; then hunks dropped
// from the end of the file with the most hunks, each such file marked. Every
// file keeps its header and first hunk, so the result may stay over budget.
std::string compress_diff(std::string_view diff, std::uint64_t budget);

}  // namespace kestrova::ai
