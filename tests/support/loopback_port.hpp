#pragma once

#include <netinet/in.h>

#include <cstdint>

namespace kestrova::test {

// 127.0.0.1 at `port`, for bind and connect.
sockaddr_in loopback_address(std::uint16_t port);

// A loopback port nothing listens on right now.
std::uint16_t free_loopback_port();

// Whether something accepts connections on this loopback port.
bool accepts_loopback_connections(std::uint16_t port);

}  // namespace kestrova::test
