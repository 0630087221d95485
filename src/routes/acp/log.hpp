#pragma once

#include <string>

#include "util/logger.hpp"

namespace kestrova::routes::acp {

// One line of the agent sessions' log.
inline void log_line(const std::string& line, spdlog::level::level_enum level) {
    logging::get("kestrova::acp")->log(level, line);
}

}  // namespace kestrova::routes::acp
