/*
 * Compares Host and Origin header texts to tell whether a request is meant for this machine and
 * whether it comes from the site it addresses. host_part() strips the port and brackets for the
 * machine check, while origin_matches_host() keeps the port, because another port is another
 * origin. cross_site_guard() wraps a handler and applies the origin check before the inner handler
 * runs.
 */
#include "auth/request_origin.hpp"

#include <arpa/inet.h>

#include <string>

#include "util/ascii_text.hpp"

namespace kestrova::auth {

// An unclosed bracket returns the text unchanged.
std::string_view host_part(std::string_view host) {
    if (host.starts_with('[')) {
        auto close = host.find(']');
        return close == std::string_view::npos ? host : host.substr(1, close - 1);
    }
    // Only a single colon marks a port; a bare IPv6 address such as "::1" has several and is
    // returned whole.
    auto colon = host.find(':');
    if (colon != std::string_view::npos && host.find(':', colon + 1) == std::string_view::npos)
        return host.substr(0, colon);
    return host;
}

namespace {

bool is_loopback_address(std::string_view text) {
    // inet_pton needs a terminated string, which a view does not promise, hence the copy.
    std::string s(text);
    in_addr v4{};
    // The top byte decides, so the whole 127.x.x.x range counts as loopback, not just 127.0.0.1.
    if (::inet_pton(AF_INET, s.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, s.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

bool is_unspecified(std::string_view host) { return host == "0.0.0.0" || host == "::" || host.empty(); }

}  // namespace

bool host_names_this_machine(std::string_view host_header, std::string_view bound_host) {
    auto host = host_part(host_header);
    if (host.empty()) return false;
    if (util::ascii_iequals(host, "localhost") || is_loopback_address(host)) return true;
    auto bound = host_part(bound_host);
    // A server bound to an unspecified address listens on all interfaces, so that text names no
    // particular host and must not match.
    return !is_unspecified(bound) && util::ascii_iequals(host, bound);
}

bool origin_matches_host(std::string_view origin, std::string_view host_header) {
    auto scheme_end = origin.find("://");
    if (scheme_end == std::string_view::npos) return false;
    auto authority = origin.substr(scheme_end + 3);
    if (auto slash = authority.find('/'); slash != std::string_view::npos) authority = authority.substr(0, slash);
    if (authority.empty()) return false;
    if (util::ascii_iequals(authority, host_header)) return true;
    // A default port may be written on one side only.
    auto scheme = origin.substr(0, scheme_end);
    // With https, "localhost:443" and "localhost" both strip to "localhost" and match, while
    // "localhost:80" keeps its port and does not.
    std::string_view default_port = util::ascii_iequals(scheme, "https") ? ":443" : ":80";
    auto strip = [&](std::string_view a) {
        return a.ends_with(default_port) ? a.substr(0, a.size() - default_port.size()) : a;
    };
    return util::ascii_iequals(strip(authority), strip(host_header));
}

http::Handler cross_site_guard(http::Handler inner) {
    // The coroutine reads inner from the closure and req by reference, so both must stay alive
    // until the task ends.
    return [inner = std::move(inner)](http::Request& req) -> Task<http::Response> {
        bool safe_method = req.method == "GET" || req.method == "HEAD";
        // A WebSocket handshake is a GET, so the method alone would let it through unchecked.
        bool upgrade = req.header("upgrade").has_value();
        auto origin = req.header("origin");
        // A request without Origin passes on to the inner handler.
        if (origin && (!safe_method || upgrade)) {
            auto host = req.header("host").value_or("");
            if (!origin_matches_host(*origin, host)) co_return http::error(403, "Cross-site request refused");
        }
        co_return co_await inner(req);
    };
}

}  // namespace kestrova::auth
