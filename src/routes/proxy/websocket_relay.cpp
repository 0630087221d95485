#include "routes/proxy/websocket_relay.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/logger.hpp"

namespace kestrova::routes::proxy {

namespace {

// Which pumps have stopped; the relay waits on the timer.
struct PumpStops {
    explicit PumpStops(const asio::any_io_executor& executor)
        : timer(executor, asio::steady_timer::time_point::max()) {}
    void stopped(bool& pump) {
        pump = true;
        timer.cancel();
    }
    asio::steady_timer timer;
    bool from_client = false;
    bool from_service = false;
};

// The first pump to stop ends the relay, unless a close that one side sent
// is still on its way to the other: its pump ends once that handshake is over.
bool relay_over(const PumpStops& stops, const http::RelaySocket& client, const http::RelaySocket& service) {
    const bool carrying_close = (client.received_close() && !stops.from_client) ||
                                (service.received_close() && !stops.from_service);
    return (stops.from_client || stops.from_service) && !carrying_close;
}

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

// The browser learns of a target that cannot be reached by a close without status.
Task<void> end_unconnected(http::WebSocket& browser, const std::string& url, const std::string& error) {
    logging::get("kestrova::proxy")->error("[proxy-ws] failed to connect to " + url + ": " + error);
    co_await http::RelaySocket::close_at_once(browser);
}

}  // namespace

Task<void> refuse_websocket(http::WebSocket& browser, port_forward::Target target) {
    const auto url = target.ws_url();
    const auto error = http::refused_connection_error();
    co_await end_unconnected(browser, url, error);
}

Task<void> proxy_websocket(http::WebSocket& browser, port_forward::Target target,
                           http::LoopbackWebSocketOptions options) {
    const auto url = target.ws_url();
    const auto max_frame_bytes = options.max_frame_bytes;
    auto connected = co_await http::connect_loopback_websocket(target.port, target.path + target.query_suffix,
                                                               std::move(options));
    if (!connected) {
        co_await end_unconnected(browser, url, connected.error().message);
        co_return;
    }
    http::RelaySocket client(browser, max_frame_bytes);
    http::RelaySocket service = std::move(*connected);
    DropOnExit drop{client, service};

    auto executor = co_await asio::this_coro::executor;
    auto stops = std::make_shared<PumpStops>(executor);
    auto client_pump_stopped = [stops](std::exception_ptr) { stops->stopped(stops->from_client); };
    auto service_pump_stopped = [stops](std::exception_ptr) { stops->stopped(stops->from_service); };
    asio::co_spawn(executor, pump(client, service), client_pump_stopped);
    asio::co_spawn(executor, pump(service, client), service_pump_stopped);
    while (!relay_over(*stops, client, service)) {
        stops->timer.expires_at(asio::steady_timer::time_point::max());
        co_await stops->timer.async_wait(asio::as_tuple(asio::use_awaitable));
        // The server cancels a session that outlives its shutdown grace.
        auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none) co_return;
    }
}

}  // namespace kestrova::routes::proxy
