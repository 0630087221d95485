#pragma once

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "util/awaitable.hpp"

namespace kestrova::app {

struct BoundListener {
    asio::ip::tcp::acceptor acceptor;
    std::uint16_t port;  // as the socket reports it (never 0)
};

// Start-up must stop with this message.
struct BindStop {
    std::string message;
};

// Ports tried: base, base+1, ... base+100, capped at 65535.
inline constexpr int port_window = 101;
constexpr std::uint16_t window_port(std::uint16_t base, int offset) {
    int p = base + offset;
    return static_cast<std::uint16_t>(p > 65535 ? 65535 : p);
}

// Binds `host` (an address or a name; the first of its addresses that binds
// wins) on the first free port of the window. In-use and refused ports are
// skipped; when the whole window fails the system picks a port. Port notices go
// to `out`. Any other failure is the message to stop with.
std::expected<BoundListener, BindStop> bind_listener(const asio::any_io_executor& executor, std::string_view host,
                                                     std::uint16_t port, std::ostream& out);
std::expected<BoundListener, BindStop> bind_listener(const asio::any_io_executor& executor, std::string_view host,
                                                     std::uint16_t port);

// "host:port", as the banner and the bind messages show it.
std::string address_text(std::string_view host, std::uint16_t port);

}  // namespace kestrova::app
