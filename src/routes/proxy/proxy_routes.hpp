#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "http/listening_ports.hpp"
#include "http/loopback_client.hpp"
#include "http/loopback_websocket.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router.hpp"
#include "port_forward/target.hpp"
#include "util/awaitable.hpp"

// Forwarding of /fw/<port>/... and of requests from forwarded pages to
// services on 127.0.0.1. The proxy's own errors are plain text.
namespace kestrova::routes::proxy {

struct ProxyContext {
    // This server's ports: a request is never forwarded to them. Null: none known.
    std::shared_ptr<const http::ListeningPorts> own_ports;
    http::LoopbackLimits limits;
    // The largest request body sent on.
    std::size_t body_limit = 104'857'600;
    // A body without a length (chunked) is collected whole first, as many
    // services read no chunked body, and sent with its length: held in memory
    // up to this, past it in a file of its own in `body_folder` (the system's
    // temporary folder when empty).
    std::size_t body_memory_bytes = 1024 * 1024;
    std::filesystem::path body_folder;
    // The relay's connection to the target; the browser's side takes the same message and frame limits.
    http::LoopbackWebSocketOptions websocket;
};

// The route entry: any method on /fw/{port} and /fw/{port}/{*rest}. A
// request for this server's own port, or one that came through a proxy of
// this server (its forwarded field), would come back here: it is answered as
// if the port refused it.
Task<http::Response> forward(const ProxyContext& ctx, http::Request& req);

// The fallback: forwards an unmatched request whose Referer names a /fw/
// page, after `guard` (the access check) lets it through; every other
// request goes to `inner` unchanged.
http::Handler referer_fallback(std::shared_ptr<const ProxyContext> ctx, http::Layer guard, http::Handler inner);

// One forwarded HTTP exchange (no upgrade).
Task<http::Response> proxy_http(const ProxyContext& ctx, http::Request& req, port_forward::Target target);

// Status, "text/plain; charset=utf-8" and the text.
http::Response text_response(unsigned status, std::string text);

}  // namespace kestrova::routes::proxy
