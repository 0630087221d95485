#pragma once

// Where a request under /fw/ goes: the port on 127.0.0.1, the path and the
// raw query, read from the request target or from a Referer. Nothing here
// touches the network.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "http/headers.hpp"

namespace kestrova::port_forward {

struct Target {
    std::uint16_t port = 0;
    std::string path;          // begins with "/", percent-encoding untouched
    std::string query_suffix;  // "" or "?" and the raw query (kept when empty)

    std::string http_url() const;
    std::string ws_url() const;
};

enum class TargetError { invalid_path, invalid_port };
// "Invalid proxy path" or "Invalid port number".
std::string_view target_error_text(TargetError error);

// 1..65535 written in decimal, an optional leading "+", leading zeros allowed.
std::optional<std::uint16_t> parse_port(std::string_view text);

// A request target "/fw/<port>[/<rest>][?query]" to its target.
std::expected<Target, TargetError> route_target(std::string_view request_target);

// The request's own path and query sent to the port a Referer names: only a
// page forwarded by this server needs that, so the Referer must name this
// server's origin (the request's `host`) with a path that begins with
// "/fw/<port>". Nullopt otherwise.
std::optional<Target> referer_target(std::string_view referer, std::string_view host, std::string_view request_target);

// An Upgrade value that asks for a WebSocket: "websocket" in any letter case, nothing around it.
bool asks_websocket(std::string_view upgrade);

// Headers never passed on: the hop-by-hop ones, and on the request side also host.
bool is_hop_by_hop(std::string_view lower_name);
bool dropped_from_request(std::string_view lower_name);
// Removes the hop-by-hop fields of an answer whose names are in lower case.
void remove_hop_by_hop(http::Headers& headers);

// A Cookie value without this server's own session cookie; nullopt when no
// cookie is left.
std::optional<std::string> without_session_cookie(std::string_view cookie);

// Removes the Set-Cookie fields of an answer that would set or clear this
// server's own session cookie, whatever their Path or Domain.
void remove_session_cookie_sets(http::Headers& headers);

// Whether an answer to `method` with `status` has a body; without one, its
// Content-Length tells the length of what GET would get.
bool answer_has_body(std::string_view method, unsigned status);

}  // namespace kestrova::port_forward
