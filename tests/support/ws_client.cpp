/*
 * Holds a WebSocket connection to the loopback address and turns an asynchronous read into a
 * blocking one with a time limit. The constructor connects and completes the handshake, so a built
 * client can send at once. Each read runs the private io_context on the calling thread, and a
 * failed or late read sets a flag that makes later reads return nothing. Pings are counted while a
 * read is processing frames.
 */
#include "support/ws_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace kestrova::test {

namespace asio = boost::asio;
namespace beast = boost::beast;

struct WsClient::Impl {
    asio::io_context ioc;
    beast::websocket::stream<beast::tcp_stream> ws{ioc};
    bool closed = false;
    bool timed_out = false;
    int pings = 0;
    std::uint16_t close_code = 0;
};

WsClient::WsClient(std::uint16_t port, const std::string& target,
                   std::vector<std::pair<std::string, std::string>> headers)
    : impl_(std::make_unique<Impl>()) {
    beast::get_lowest_layer(impl_->ws).connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    // Must be set before the handshake, because it edits the upgrade request the handshake sends.
    // A header given twice keeps its last value, since set replaces.
    impl_->ws.set_option(beast::websocket::stream_base::decorator([headers](beast::websocket::request_type& r) {
        for (const auto& [k, v] : headers) r.set(k, v);
    }));
    impl_->ws.handshake("127.0.0.1:" + std::to_string(port), target);
    impl_->ws.control_callback([this](beast::websocket::frame_type kind, beast::string_view) {
        if (kind == beast::websocket::frame_type::ping) ++impl_->pings;
    });
    // Zero lifts Beast's limit on message size.
    impl_->ws.read_message_max(0);
}

WsClient::~WsClient() {
    beast::error_code ec;
    beast::get_lowest_layer(impl_->ws).socket().close(ec);
}

void WsClient::send_text(const std::string& text) {
    impl_->ws.text(true);
    impl_->ws.write(asio::buffer(text));
}

void WsClient::send_binary(const std::string& bytes) {
    impl_->ws.binary(true);
    impl_->ws.write(asio::buffer(bytes));
}

std::optional<std::string> WsClient::read(std::chrono::milliseconds limit) {
    if (impl_->closed || impl_->timed_out) return std::nullopt;
    beast::flat_buffer buffer;
    std::optional<beast::error_code> result;
    impl_->ws.async_read(buffer, [&](beast::error_code ec, std::size_t) { result = ec; });
    // A run that ends for lack of work leaves the context stopped; without the restart the next
    // run_for would return at once.
    impl_->ioc.restart();
    impl_->ioc.run_for(limit);
    if (!result) {
        // The pending read refers to the local buffer and result, so this function must not return
        // before its handler has run.
        impl_->timed_out = true;
        // A cancel reaches only the socket operation pending at that moment: the
        // read may have just taken a ping and be about to read on, so cancel
        // until the read itself has ended.
        while (!result) {
            beast::get_lowest_layer(impl_->ws).cancel();
            impl_->ioc.restart();
            impl_->ioc.run_one();
        }
        return std::nullopt;
    }
    if (*result) {
        impl_->closed = true;
        impl_->close_code = static_cast<std::uint16_t>(impl_->ws.reason().code);
        return std::nullopt;
    }
    return beast::buffers_to_string(buffer.data());
}

bool WsClient::closed() const { return impl_->closed; }
bool WsClient::timed_out() const { return impl_->timed_out; }
int WsClient::pings() const { return impl_->pings; }
std::uint16_t WsClient::close_code() const { return impl_->close_code; }

void WsClient::close() {
    beast::error_code ec;
    impl_->ws.close(beast::websocket::close_code::normal, ec);
}

}  // namespace kestrova::test
