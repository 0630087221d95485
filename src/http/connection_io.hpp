#pragma once

// Internal pieces of the connection loop: the request body over the socket,
// answer writing, and the WebSocket hand-over.
#include <memory>

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "http/request.hpp"
#include "http/response.hpp"

namespace kestrova::http {

class SocketBody : public std::enable_shared_from_this<SocketBody> {
public:
    SocketBody(boost::beast::tcp_stream& stream, boost::beast::flat_buffer& buffer,
               boost::beast::http::request_parser<boost::beast::http::empty_body>&& head);
    std::shared_ptr<BodySource> source();
    bool finished() const { return parser_.is_done(); }
    // The request is over: later reads fail instead of touching the connection.
    void detach() { stream_ = nullptr; }

private:
    Task<std::expected<std::size_t, std::string>> read(std::string& out, std::size_t max);

    boost::beast::tcp_stream* stream_;
    boost::beast::flat_buffer* buffer_;
    boost::beast::http::request_parser<boost::beast::http::buffer_body> parser_;
    bool expect_continue_ = false;
};

// Completes when the client has closed the connection or shutdown asks (the
// request's `abandoned`); reads nothing from the socket.
Task<void> wait_abandoned(boost::beast::tcp_stream& stream, asio::steady_timer& stop_timer, const bool& stop_requested);

// Writes the answer; false when the connection cannot carry another request.
Task<bool> write_response(boost::beast::tcp_stream& stream, Response& res, bool keep_alive, bool head_only,
                          asio::steady_timer& stop_timer, const bool& stop_requested);

// Completes the WebSocket handshake and runs the session until it ends or shutdown asks.
Task<void> run_websocket(boost::beast::tcp_stream&& stream,
                         const boost::beast::http::request<boost::beast::http::empty_body>& request, WebSocketBody& body,
                         asio::steady_timer& stop_timer, const bool& stop_requested);

}  // namespace kestrova::http
