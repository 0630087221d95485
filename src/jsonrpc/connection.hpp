#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/system/error_code.hpp>

#include "jsonrpc/message.hpp"
#include "util/awaitable.hpp"

namespace kestrova::jsonrpc {

// JSON-RPC 2.0 over a pair of byte streams, one message per line (the agent
// protocol's standard-stream transport). Everything runs on the executor the
// connection is created with, which should be single-threaded: call it only
// from there. Incoming requests run each in a coroutine of their own, so a
// handler that waits (a permission question, a terminal exit) does not hold up
// the stream; notifications run in arrival order before the next line is read.
// Bad input (broken JSON, unknown methods, lines over the limit, replies to
// nothing) is answered with protocol errors or dropped, and the connection
// goes on.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    using RequestHandler = std::function<Task<std::expected<Json, Error>>(Json params)>;
    using NotificationHandler = std::function<Task<void>(Json params)>;
    // Sees every chunk actually read or written (raw protocol logging).
    using ChunkObserver = std::function<void(std::string_view bytes)>;

    struct Options {
        std::string name;  // labels the diagnostic lines
        std::size_t max_line_bytes = 64 * 1024 * 1024;
        ChunkObserver on_read;
        ChunkObserver on_write;
    };

    static std::shared_ptr<Connection> create(asio::posix::stream_descriptor input,
                                              asio::posix::stream_descriptor output, Options options);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Register before run(). A second handler for a method replaces the first.
    void on_request(std::string method, RequestHandler handler);
    void on_notification(std::string method, NotificationHandler handler);

    // Reads until the input ends (success) or fails (the read's error). Calls
    // still waiting for a reply then answer Error::connection_closed().
    Task<std::expected<void, boost::system::error_code>> run();

    // Sends a request with the next numeric id and waits for its reply.
    Task<std::expected<Json, Error>> request(std::string method, Json params);
    // The same with an id of the caller's choosing (a text id, for instance).
    Task<std::expected<Json, Error>> request_with_id(Json id, std::string method, Json params);
    // Queues a notification; false once the output is closed.
    bool notify(std::string_view method, const Json& params);

    // Stops reading and closes both streams; waiting calls answer connection_closed.
    void close();
    // True once the input has ended or close() was called: no reply can arrive.
    bool closed() const;

    struct Impl;

private:
    friend struct ConnectionAccess;
    explicit Connection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrova::jsonrpc
