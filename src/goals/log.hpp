#pragma once

#include <string>

#include "util/logger.hpp"

namespace kestrova::goals {

// A warning line of the goal loops.
inline void log_line(const std::string& line) { logging::get("kestrova::goals")->warn(line); }

}  // namespace kestrova::goals
