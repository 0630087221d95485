#pragma once

#include <memory>

#include "util/logger.hpp"

namespace kestrova::telegram {

// The logger of the Telegram bridge's lines.
inline std::shared_ptr<spdlog::logger> log() { return logging::get("kestrova::telegram"); }

}  // namespace kestrova::telegram
