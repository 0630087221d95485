/*
 * Turns a host and a preferred port into a listening TCP socket. bind_listener walks up the port
 * window; for each port, bind_address resolves the host and passes the endpoints to bind_one until
 * one listens. A failure carries a flag that tells the walk whether to try the next port or to
 * stop with a message. When every attempt in the window is skipped, port 0 leaves the choice to
 * the system, and the port handed back is read from the socket itself.
 */
#include "app/bind.hpp"

#include <netdb.h>
#include <cstring>
#include <iostream>
#include <optional>
#include <vector>

#include <boost/asio/socket_base.hpp>

namespace kestrova::app {
namespace {

using tcp = asio::ip::tcp;

struct BindFailure {
    std::string text;
    bool skippable = false;  // address in use, or the system refused the port
};

std::string error_text(const boost::system::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

std::expected<std::vector<tcp::endpoint>, BindFailure> resolve(std::string_view host, std::uint16_t port) {
    std::string name(host);
    // getaddrinfo does not take the bracketed IPv6 form, so "[::1]" is looked up as "::1".
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, the same address could come back once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(name.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0) {
        // EAI_SYSTEM means the real reason is in errno; the other codes have a text of their own.
        std::string why = rc == EAI_SYSTEM ? error_text({errno, boost::system::system_category()}) : ::gai_strerror(rc);
        // skippable stays false, so a failed lookup ends the port walk instead of being repeated
        // for each port.
        return std::unexpected(BindFailure{"failed to lookup address information: " + why});
    }
    std::vector<tcp::endpoint> out;
    for (addrinfo* a = found; a; a = a->ai_next) {
        tcp::endpoint ep;
        // The endpoint has fixed storage, so a longer address is passed over before the copy.
        if (a->ai_addrlen > ep.capacity()) continue;
        std::memcpy(ep.data(), a->ai_addr, a->ai_addrlen);
        ep.resize(a->ai_addrlen);
        out.push_back(ep);
    }
    ::freeaddrinfo(found);
    return out;
}

std::expected<tcp::acceptor, BindFailure> bind_one(const asio::any_io_executor& executor, const tcp::endpoint& ep) {
    tcp::acceptor acceptor(executor);
    boost::system::error_code ec;
    // Each later step runs only while ec is clear, so ec ends up holding the first failure.
    acceptor.open(ep.protocol(), ec);
    // Address reuse lets a restart take its port back from TIME_WAIT; port reuse
    // is never set, so a port another process listens on is seen as taken.
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(ep, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        // These errors concern the port, so another one may work; anything else would stop
        // start-up.
        bool skippable = ec == boost::system::errc::address_in_use || ec == boost::system::errc::permission_denied ||
                         ec == boost::system::errc::operation_not_permitted;
        return std::unexpected(BindFailure{error_text(ec), skippable});
    }
    return acceptor;
}

// One attempt: the first resolved address that binds; else the last failure.
std::expected<tcp::acceptor, BindFailure> bind_address(const asio::any_io_executor& executor, std::string_view host,
                                                       std::uint16_t port) {
    auto endpoints = resolve(host, port);
    if (!endpoints) return std::unexpected(endpoints.error());
    // Only the last address's failure is kept, so its flag decides whether the caller moves on to
    // the next port.
    std::optional<BindFailure> last;
    for (const auto& ep : *endpoints) {
        auto acceptor = bind_one(executor, ep);
        if (acceptor) return acceptor;
        last = acceptor.error();
    }
    // The fallback text serves an empty endpoint list, and it is not skippable.
    return std::unexpected(last.value_or(BindFailure{"could not resolve to any addresses"}));
}

std::expected<std::uint16_t, BindStop> bound_port(const tcp::acceptor& acceptor) {
    boost::system::error_code ec;
    auto ep = acceptor.local_endpoint(ec);
    if (ec) return std::unexpected(BindStop{"Failed to read the bound port: " + error_text(ec)});
    return ep.port();
}

}  // namespace

std::string address_text(std::string_view host, std::uint16_t port) {
    return std::string(host) + ":" + std::to_string(port);
}

std::expected<BoundListener, BindStop> bind_listener(const asio::any_io_executor& executor, std::string_view host,
                                                     std::uint16_t base, std::ostream& out) {
    for (int offset = 0; offset < port_window; ++offset) {
        // From base 65500, offset 35 gives 65535 and the later offsets repeat it.
        std::uint16_t port = window_port(base, offset);
        auto acceptor = bind_address(executor, host, port);
        if (!acceptor) {
            if (acceptor.error().skippable) continue;
            return std::unexpected(
                BindStop{"Failed to bind to " + address_text(host, port) + ": " + acceptor.error().text});
        }
        // With base 0 the system picks the port on the first attempt, so the number must come from
        // the socket, not from `port`.
        auto actual = bound_port(*acceptor);
        if (!actual) return std::unexpected(actual.error());
        if (offset > 0) out << "Port " << base << " in use, using port " << port << " instead\n" << std::flush;
        return BoundListener{std::move(*acceptor), *actual};
    }

    // The skippable flag no longer matters here: with no port left to try, a failure ends
    // start-up.
    auto acceptor = bind_address(executor, host, 0);
    if (!acceptor) return std::unexpected(BindStop{"Failed to bind to any port: " + acceptor.error().text});
    auto actual = bound_port(*acceptor);
    if (!actual) return std::unexpected(actual.error());
    out << "Ports " << base << "\u2013" << window_port(base, port_window - 1) << " unavailable, OS assigned port "
        << *actual << "\n"
        << std::flush;
    return BoundListener{std::move(*acceptor), *actual};
}

std::expected<BoundListener, BindStop> bind_listener(const asio::any_io_executor& executor, std::string_view host,
                                                     std::uint16_t port) {
    return bind_listener(executor, host, port, std::cout);
}

}  // namespace kestrova::app
