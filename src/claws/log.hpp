#pragma once

#include <memory>

#include "util/logger.hpp"

namespace kestrova::claws {

// The logger of the claws' lines.
inline std::shared_ptr<spdlog::logger> log() { return logging::get("kestrova::claws"); }

}  // namespace kestrova::claws
