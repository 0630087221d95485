#pragma once

#include <cstdint>

namespace kestrova::test {

// A loopback port nothing listens on right now.
std::uint16_t free_loopback_port();

// Whether something accepts connections on this loopback port.
bool accepts_loopback_connections(std::uint16_t port);

}  // namespace kestrova::test
