#pragma once

#include <string_view>

#include "http/router.hpp"

namespace kestrova::auth {

// Host part of a Host header value ("localhost:3100" -> "localhost", "[::1]:80" -> "::1").
std::string_view host_part(std::string_view host_header);

// True when the Host header names this machine: "localhost", a loopback
// address, or the address the server was bound to.
bool host_names_this_machine(std::string_view host_header, std::string_view bound_host);

// True when the Origin header ("scheme://host[:port]") names the same host and
// port as the Host header.
bool origin_matches_host(std::string_view origin, std::string_view host_header);

// Refuses, with 403, WebSocket upgrades and requests other than GET and HEAD
// whose Origin names another site than the Host header. Browsers send Origin on
// such requests, so a page of another site cannot drive this server.
http::Handler cross_site_guard(http::Handler inner);

}  // namespace kestrova::auth
