#include "http/connection_io.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/date.hpp"
#include "http/websocket_impl.hpp"
#include "util/use_tuple.hpp"

namespace kestrova::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;

namespace {
using util::use_tuple;

Task<void> close_going_away(std::shared_ptr<WebSocket::Impl> impl) {
    WebSocket socket(std::move(impl));
    co_await socket.close(1001);
}

}  // namespace

Task<void> run_websocket(std::optional<beast::tcp_stream>& stream, bhttp::request<bhttp::empty_body> request,
                         WebSocketBody& body, std::function<Task<void>()>& going_away, const bool& stop_requested) {
    auto impl = std::make_shared<WebSocket::Impl>(std::move(*stream));
    stream.reset();
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = std::chrono::seconds(10);
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    impl->ws.set_option(limits);
    // The switch, and Beast's own refusal of a bad handshake, carry the date like every answer.
    impl->ws.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(bhttp::field::date, http_date_now()); }));
    impl->ws.read_message_max(body.max_message_bytes);
    auto [ec] = co_await impl->ws.async_accept(request, use_tuple);
    if (ec) co_return;
    request = {};  // the socket may stay open for days

    WebSocket socket(impl);
    if (!stop_requested) {
        // The session runs in this coroutine: no second one waits beside it
        // for the whole life of an idle socket. Shutdown sends the close frame
        // through `going_away` and, after a grace, cancels the connection.
        going_away = [impl] { return close_going_away(impl); };
        std::optional<std::string> failure;
        try {
            co_await body.session(socket);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        going_away = nullptr;
        // A session cancelled at the end of its grace has not failed.
        auto state = co_await asio::this_coro::cancellation_state;
        if (failure && state.cancelled() == asio::cancellation_type::none)
            http_log().error("websocket session failed: {}", *failure);
        co_await asio::this_coro::reset_cancellation_state();
        co_await asio::this_coro::throw_if_cancelled(true);
    }
    if (impl->ws.is_open()) co_await socket.close(stop_requested ? 1001 : 1000);
    boost::system::error_code ignored;
    beast::get_lowest_layer(impl->ws).socket().close(ignored);
}

}  // namespace kestrova::http
