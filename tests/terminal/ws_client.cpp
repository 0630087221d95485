/*
 * Drives one WebSocket connection to the local host, mixing blocking calls for connecting, writing
 * and closing with an asynchronous read that can be abandoned. The io_context is run inside read()
 * on the caller's thread, so no background thread is needed. After a read has failed or timed out,
 * later reads return nullopt at once.
 */
#include "ws_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace kestrova::test {

namespace asio = boost::asio;
namespace beast = boost::beast;

struct TerminalSocketClient::Impl {
    asio::io_context ioc;
    // Built from ioc and declared after it, so the stream is destroyed before its context.
    beast::websocket::stream<beast::tcp_stream> ws{ioc};
    bool closed = false;
    bool timed_out = false;
    int pings = 0;
    std::uint16_t close_code = 0;
};

TerminalSocketClient::TerminalSocketClient(std::uint16_t port, const std::string& target)
    : impl_(std::make_unique<Impl>()) {
    beast::get_lowest_layer(impl_->ws).connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    impl_->ws.handshake("127.0.0.1:" + std::to_string(port), target);
    impl_->ws.control_callback([this](beast::websocket::frame_type kind, beast::string_view) {
        if (kind == beast::websocket::frame_type::ping) ++impl_->pings;
    });
    // Zero lifts the size limit on incoming messages.
    impl_->ws.read_message_max(0);
}

TerminalSocketClient::~TerminalSocketClient() {
    beast::error_code ec;
    // Drops the connection without a close frame; the error code overload keeps a failing close
    // from throwing out of the destructor.
    beast::get_lowest_layer(impl_->ws).socket().close(ec);
}

void TerminalSocketClient::send_text(const std::string& text) {
    impl_->ws.text(true);
    impl_->ws.write(asio::buffer(text));
}

void TerminalSocketClient::send_binary(const std::string& bytes) {
    impl_->ws.binary(true);
    impl_->ws.write(asio::buffer(bytes));
}

std::optional<std::string> TerminalSocketClient::read(std::chrono::milliseconds limit) {
    if (impl_->closed || impl_->timed_out) return std::nullopt;
    beast::flat_buffer buffer;
    std::optional<beast::error_code> result;
    impl_->ws.async_read(buffer, [&](beast::error_code ec, std::size_t) { result = ec; });
    // A context that has run out of work stays stopped, and without the restart a second read
    // would return before doing anything.
    impl_->ioc.restart();
    impl_->ioc.run_for(limit);
    if (!result) {
        impl_->timed_out = true;
        // The pending handler refers to the local buffer and result, so it is cancelled and then
        // run to completion before this function may return.
        beast::get_lowest_layer(impl_->ws).cancel();
        impl_->ioc.restart();
        impl_->ioc.run();
        return std::nullopt;
    }
    if (*result) {
        impl_->closed = true;
        impl_->close_code = static_cast<std::uint16_t>(impl_->ws.reason().code);
        return std::nullopt;
    }
    return beast::buffers_to_string(buffer.data());
}

bool TerminalSocketClient::closed() const { return impl_->closed; }
bool TerminalSocketClient::timed_out() const { return impl_->timed_out; }
int TerminalSocketClient::pings() const { return impl_->pings; }
std::uint16_t TerminalSocketClient::close_code() const { return impl_->close_code; }

void TerminalSocketClient::close() {
    beast::error_code ec;
    impl_->ws.close(beast::websocket::close_code::normal, ec);
}

}  // namespace kestrova::test
