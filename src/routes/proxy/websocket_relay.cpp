#include "routes/proxy/websocket_relay.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/logger.hpp"

namespace kestrova::routes::proxy {

namespace {

// Set by whichever pump stops first.
struct FirstStop {
    explicit FirstStop(const asio::any_io_executor& executor)
        : timer(executor, asio::steady_timer::time_point::max()) {}
    void stopped() {
        done = true;
        timer.cancel();
    }
    asio::steady_timer timer;
    bool done = false;
};

// Ending the relay drops both connections without a close frame; a pump still
// running stops at its next step.
struct DropOnExit {
    http::RelaySocket& a;
    http::RelaySocket& b;
    ~DropOnExit() {
        a.drop();
        b.drop();
    }
};

// One message at a time: the next is read once the last one was written.
Task<void> pump(http::RelaySocket from, http::RelaySocket to) {
    for (;;) {
        auto message = co_await from.receive();
        if (!message) co_return;
        const bool sent = co_await to.send(*message);
        if (!sent) co_return;
    }
}

}  // namespace

Task<void> proxy_websocket(http::WebSocket& browser, port_forward::Target target,
                           http::LoopbackWebSocketOptions options) {
    const auto url = target.ws_url();
    const auto max_frame_bytes = options.max_frame_bytes;
    auto connected = co_await http::connect_loopback_websocket(target.port, target.path + target.query_suffix,
                                                               std::move(options));
    if (!connected) {
        logging::get("kestrova::proxy")->error("[proxy-ws] failed to connect to " + url + ": " + connected.error());
        co_await http::RelaySocket::close_at_once(browser);
        co_return;
    }
    http::RelaySocket client(browser, max_frame_bytes);
    http::RelaySocket service = std::move(*connected);
    DropOnExit drop{client, service};

    auto executor = co_await asio::this_coro::executor;
    auto first_stop = std::make_shared<FirstStop>(executor);
    auto on_stop = [first_stop](std::exception_ptr) { first_stop->stopped(); };
    asio::co_spawn(executor, pump(client, service), on_stop);
    asio::co_spawn(executor, pump(service, client), on_stop);
    while (!first_stop->done) {
        co_await first_stop->timer.async_wait(asio::as_tuple(asio::use_awaitable));
        // The server cancels a session that outlives its shutdown grace.
        auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none) co_return;
    }
}

}  // namespace kestrova::routes::proxy
