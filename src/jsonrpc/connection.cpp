/*
 * Runs a JSON-RPC peer over two descriptors, one JSON text per line. run() reads chunks, cuts them
 * into lines and classifies each with parse_message: requests get a coroutine that answers through
 * send_line, notifications are awaited in place, and responses wake the caller waiting under the
 * same id. Outgoing lines pass through send_line into one outbox, which a single write_outbox
 * coroutine empties. The two directions end separately: `closed` says that replies have stopped,
 * `output_closed` that nothing more can be queued. None of this state is locked, hence the
 * single-threaded executor.
 */
#include "jsonrpc/connection.hpp"

#include <deque>
#include <exception>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "platform/signals.hpp"
#include "util/logger.hpp"
#include "util/oneshot.hpp"

namespace kestrova::jsonrpc {

namespace {

using Reply = std::expected<Json, Error>;

void diagnostic(const std::string& name, const std::string& text) {
    logging::get("kestrova::jsonrpc")->warn("[jsonrpc] " + name + ": " + text);
}

// Returned to a local caller whose wait was cancelled; request_with_id sends the peer nothing
// about it.
Error request_cancelled() { return {-32800, "Request cancelled", std::nullopt}; }

}  // namespace

// State shared by the reading loop, the writer and the callers. Detached coroutines reach it by
// raw pointer, so they also hold a shared_ptr to the Connection that owns it.
struct Connection::Impl {
    Impl(asio::posix::stream_descriptor in, asio::posix::stream_descriptor out, Options opts)
        : input(std::move(in)), output(std::move(out)), options(std::move(opts)) {}

    asio::posix::stream_descriptor input;
    asio::posix::stream_descriptor output;
    Options options;
    std::unordered_map<std::string, RequestHandler> request_handlers;
    std::unordered_map<std::string, NotificationHandler> notification_handlers;
    std::unordered_map<std::string, util::OneShot<Reply>::Sender> pending;  // by the id's JSON text
    std::uint64_t next_id = 0;
    // Complete lines, newline included, in sending order.
    std::deque<std::string> outbox;
    // True from the spawning of a writer until it finds the outbox empty or the output closed.
    bool writing = false;
    bool output_closed = false;
    bool closed = false;  // no more replies will arrive

    void fail_pending() {
        // Set before the senders go, so that a woken caller that tries another request is refused
        // instead of waiting for a reply nobody will read.
        closed = true;
        pending.clear();  // dropped senders wake their callers with "closed"
    }
};

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to destroy it.
Connection::~Connection() = default;

std::shared_ptr<Connection> Connection::create(asio::posix::stream_descriptor input,
                                               asio::posix::stream_descriptor output, Options options) {
    // A write to a pipe whose reader has gone must fail, not end the process.
    static std::once_flag ignore_sigpipe;
    std::call_once(ignore_sigpipe, platform::ignore_broken_pipe_signal);
    auto impl = std::make_unique<Impl>(std::move(input), std::move(output), std::move(options));
    // make_shared cannot reach the private constructor. Shared ownership is required, as the
    // methods call shared_from_this().
    return std::shared_ptr<Connection>(new Connection(std::move(impl)));
}

void Connection::on_request(std::string method, RequestHandler handler) {
    impl_->request_handlers.insert_or_assign(std::move(method), std::move(handler));
}

void Connection::on_notification(std::string method, NotificationHandler handler) {
    impl_->notification_handlers.insert_or_assign(std::move(method), std::move(handler));
}

namespace {

// Drains the outbox in as few writes as possible.
Task<void> write_outbox(std::shared_ptr<Connection> keep_alive, Connection::Impl* impl) {
    std::string chunk;
    while (!impl->outbox.empty() && !impl->output_closed) {
        chunk.clear();
        // The size is tested before each line is added, so lines stay whole and a chunk may pass 1
        // MiB: two lines of 700 KiB go out as one write of 1400 KiB.
        while (!impl->outbox.empty() && chunk.size() < 1024 * 1024) {
            chunk += impl->outbox.front();
            impl->outbox.pop_front();
        }
        auto [ec, n] = co_await asio::async_write(impl->output, asio::buffer(chunk),
                                                  asio::as_tuple(asio::use_awaitable));
        // A failed write may still have sent some bytes; the observer sees just those.
        if (impl->options.on_write && n > 0) impl->options.on_write(std::string_view(chunk).substr(0, n));
        if (ec) {
            // The input stays open here, so replies to requests already sent can still arrive.
            impl->output_closed = true;
            impl->outbox.clear();
            boost::system::error_code ignored;
            impl->output.close(ignored);
        }
    }
    // Nothing suspends between the loop's last look at the outbox and this reset, so a line queued
    // afterwards finds `writing` false and starts a new writer.
    impl->writing = false;
    (void)keep_alive;
}

}  // namespace

// Friend-free helpers need the Impl; they live in the class's own scope.
struct ConnectionAccess {
    static void send_line(Connection& c, const std::shared_ptr<Connection>& self, std::string line) {
        auto* impl = c.impl_.get();
        if (impl->output_closed) return;
        line += '\n';
        impl->outbox.push_back(std::move(line));
        if (impl->writing) return;
        // Set before spawning, so that a second line only joins the outbox. Two writers at once
        // could interleave their bytes on the stream.
        impl->writing = true;
        asio::co_spawn(impl->output.get_executor(), write_outbox(self, impl), asio::detached);
    }
};

namespace {

// The handler is taken by value: its captures must outlive the suspended coroutine, even if
// on_request replaces the map entry meanwhile.
Task<void> serve_request(std::shared_ptr<Connection> self, Connection::RequestHandler handler, Json id, Json params,
                         std::string name, std::string method) {
    // Stands as the answer when the handler throws a std::exception; the exception's text goes to
    // the log and not to the peer.
    Reply reply = std::unexpected(Error::internal_error());
    try {
        reply = co_await handler(std::move(params));
    } catch (const std::exception& e) {
        diagnostic(name, "handler for " + method + " failed: " + e.what());
    }
    ConnectionAccess::send_line(*self, self, reply ? encode_result(id, *reply) : encode_error(id, reply.error()));
}

}  // namespace

// True means queued, not delivered: a later write failure drops the line without telling the
// caller.
bool Connection::notify(std::string_view method, const Json& params) {
    if (impl_->output_closed) return false;
    ConnectionAccess::send_line(*this, shared_from_this(), encode_notification(method, params));
    return true;
}

Task<std::expected<Json, Error>> Connection::request(std::string method, Json params) {
    Json id = impl_->next_id++;
    co_return co_await request_with_id(std::move(id), std::move(method), std::move(params));
}

Task<std::expected<Json, Error>> Connection::request_with_id(Json id, std::string method, Json params) {
    auto self = shared_from_this();
    if (impl_->closed || impl_->output_closed) co_return std::unexpected(Error::connection_closed());
    std::string key = id.dump();
    // Ids are compared as JSON text, so 1 and "1" are different calls. An id still waiting is
    // refused, since one reply could not serve two callers.
    if (impl_->pending.contains(key)) co_return std::unexpected(Error::invalid_request());
    auto [sender, receiver] = util::OneShot<Reply>::create();
    // Registered before the line is queued, so the reply always finds its entry.
    impl_->pending.emplace(key, std::move(sender));
    ConnectionAccess::send_line(*this, self, encode_request(id, method, params));
    auto outcome = co_await receiver.wait();
    if (outcome) co_return std::move(*outcome);
    // After a cancelled wait the entry is still there; removing it frees the id, and a late reply
    // is logged as unknown. After a close the map is already empty and this does nothing.
    impl_->pending.erase(key);
    co_return std::unexpected(outcome.error() == util::OneShotError::cancelled ? request_cancelled()
                                                                               : Error::connection_closed());
}

void Connection::close() {
    boost::system::error_code ignored;
    // Ends a read waiting in run(), which then returns success.
    impl_->input.close(ignored);
    impl_->output_closed = true;
    impl_->outbox.clear();
    if (!impl_->writing) impl_->output.close(ignored);
    impl_->fail_pending();
}

bool Connection::closed() const { return impl_->closed; }

Task<std::expected<void, boost::system::error_code>> Connection::run() {
    auto self = shared_from_this();
    Impl& s = *impl_;
    const std::string& name = s.options.name;
    std::string buffer;
    std::size_t scan_from = 0;
    bool discarding = false;  // inside a line over the limit
    std::string chunk(256 * 1024, '\0');

    auto handle_line = [&](std::string_view line) -> Task<void> {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find_first_not_of(" \t") == std::string_view::npos) co_return;
        // Catches a long line whose newline came with its last chunk; the check at the end of the
        // read loop only sees lines that are still unfinished.
        if (line.size() > s.options.max_line_bytes) {
            diagnostic(name, "line over " + std::to_string(s.options.max_line_bytes) + " bytes dropped");
            ConnectionAccess::send_line(*this, self, encode_error(nullptr, Error::parse_error()));
            co_return;
        }
        Incoming message = parse_message(line);
        if (auto* req = std::get_if<IncomingRequest>(&message)) {
            auto it = s.request_handlers.find(req->method);
            if (it == s.request_handlers.end()) {
                ConnectionAccess::send_line(*this, self, encode_error(req->id, Error::method_not_found()));
                co_return;
            }
            asio::co_spawn(s.input.get_executor(),
                           serve_request(self, it->second, std::move(req->id), std::move(req->params), name,
                                         std::move(req->method)),
                           asio::detached);
        } else if (auto* note = std::get_if<IncomingNotification>(&message)) {
            auto it = s.notification_handlers.find(note->method);
            if (it == s.notification_handlers.end()) {
                // Extension notifications ("_" names) may be ignored silently.
                if (!note->method.starts_with("_")) diagnostic(name, "no handler for notification " + note->method);
                co_return;
            }
            try {
                // Awaited inside the read loop, so a notification handler must not wait for a
                // request on this same connection: the reply would not be read until the handler
                // returned.
                co_await it->second(std::move(note->params));
            } catch (const std::exception& e) {
                diagnostic(name, "handler for " + note->method + " failed: " + e.what());
            }
        } else if (auto* resp = std::get_if<IncomingResponse>(&message)) {
            auto it = s.pending.find(resp->id.dump());
            if (it == s.pending.end()) {
                diagnostic(name, "reply to unknown request id " + resp->id.dump());
                co_return;
            }
            // Taken out and erased before sending, so the id is free again when the caller wakes
            // and a duplicate reply counts as unknown.
            auto sender = std::move(it->second);
            s.pending.erase(it);
            // parse_message sets exactly one of error and result, so the result can be
            // dereferenced when there is no error.
            if (resp->error)
                sender.send(std::unexpected(std::move(*resp->error)));
            else
                sender.send(std::move(*resp->result));
        } else {
            auto& bad = std::get<MalformedMessage>(message);
            diagnostic(name, "malformed message: " + bad.error.message);
            if (bad.reply) ConnectionAccess::send_line(*this, self, encode_error(bad.id, bad.error));
        }
    };

    for (;;) {
        auto [ec, n] = co_await s.input.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
        if (n > 0 && s.options.on_read) s.options.on_read(std::string_view(chunk.data(), n));
        if (ec || n == 0) {
            // Only the reply side ends here. The output stays open, so running request handlers
            // can still send their answers.
            s.fail_pending();
            if (!ec || ec == asio::error::eof) co_return std::expected<void, boost::system::error_code>{};
            // These come from close() shutting the descriptor under the loop, which counts as a
            // normal end.
            if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor)
                co_return std::expected<void, boost::system::error_code>{};
            co_return std::unexpected(ec);
        }
        std::string_view data(chunk.data(), n);
        // Skip to the newline that ends the oversized line. It is answered once, with a null id
        // because it was never parsed, and the bytes after it are handled as usual.
        if (discarding) {
            auto nl = data.find('\n');
            if (nl == std::string_view::npos) continue;
            discarding = false;
            ConnectionAccess::send_line(*this, self, encode_error(nullptr, Error::parse_error()));
            data.remove_prefix(nl + 1);
        }
        buffer.append(data);
        std::size_t line_start = 0;
        for (;;) {
            // Bytes before scan_from are known to hold no newline. With "abc" left over and
            // "de\nf" read, the search starts at 3, finds 5 and yields "abcde"; "f" remains and
            // scan_from becomes 1.
            auto nl = buffer.find('\n', std::max(scan_from, line_start));
            if (nl == std::string::npos) break;
            // The line is a view into buffer, so buffer must not change until handle_line has
            // finished; consumed lines are erased together after the loop.
            co_await handle_line(std::string_view(buffer).substr(line_start, nl - line_start));
            line_start = nl + 1;
        }
        buffer.erase(0, line_start);
        scan_from = buffer.size();
        if (buffer.size() > s.options.max_line_bytes) {
            diagnostic(name, "line over " + std::to_string(s.options.max_line_bytes) + " bytes dropped");
            buffer.clear();
            scan_from = 0;
            discarding = true;
        }
    }
}

}  // namespace kestrova::jsonrpc
