/*
 * Joins an accepted browser WebSocket to a loopback target, or ends it. Both entry points end a
 * failure through the same helper, so a refused target leaves the same kind of log line and close
 * as one that does not answer.
 */
#include "routes/proxy/websocket_relay.hpp"

#include "http/frame_relay.hpp"
#include "util/logger.hpp"

namespace kestrova::routes::proxy {

namespace {

// The browser learns of a target that cannot be reached by a close without status.
Task<void> end_unconnected(http::WebSocket& browser, const std::string& url, const std::string& error) {
    logging::get("kestrova::proxy")->error("[proxy-ws] failed to connect to " + url + ": " + error);
    co_await http::close_at_once(browser);
}

}  // namespace

Task<void> refuse_websocket(http::WebSocket& browser, port_forward::Target target) {
    const auto url = target.ws_url();
    // No connection is tried; this text takes the place of a real connect error.
    const auto error = http::refused_connection_error();
    co_await end_unconnected(browser, url, error);
}

Task<void> proxy_websocket(http::WebSocket& browser, port_forward::Target target,
                           http::LoopbackWebSocketOptions options) {
    const auto url = target.ws_url();
    auto connected = co_await http::connect_loopback_websocket(target.port, target.path + target.query_suffix,
                                                               std::move(options));
    if (!connected) {
        co_await end_unconnected(browser, url, connected.error().message);
        co_return;
    }
    // The relay takes over the connection, and this coroutine waits until it ends, so `browser`
    // must live that long.
    auto relaying = http::relay_websocket(browser, std::move(*connected));
    co_await std::move(relaying);
}

}  // namespace kestrova::routes::proxy
