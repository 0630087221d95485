#pragma once

#include <cstdint>

namespace kestrova::test {

// A loopback port nothing listens on right now.
std::uint16_t free_loopback_port();

}  // namespace kestrova::test
