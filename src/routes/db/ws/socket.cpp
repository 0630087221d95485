#include "routes/db/ws/socket.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "db/browse/page.hpp"
#include "http/websocket.hpp"
#include "record/api.hpp"
#include "routes/db/answers.hpp"
#include "routes/db/requests.hpp"
#include "routes/db/ws/sort_filter.hpp"
#include "routes/with_context.hpp"
#include "util/cancellation_token.hpp"
#include "util/channel.hpp"

namespace kestrova::routes::db::ws {

namespace {

using kestrova::db::DbSession;
using kestrova::db::browse::PageRequest;
using kestrova::db::browse::PageTextPieces;

constexpr std::uint64_t chunk_rows = 500;
// A statement reads one chunk first, so the first answer comes at once, then
// twice as many chunks each time up to this many: every statement scans past
// the rows before its window again. Reads stop growing once one reaches
// read_budget_bytes, so wide rows are not held by the thousand.
constexpr std::uint64_t max_read_chunks = 16;
constexpr std::size_t read_budget_bytes = 8 * 1024 * 1024;
constexpr std::uint64_t default_fetch_limit = 5000;
// Chunks a socket may have unacknowledged before its first "ack".
constexpr std::size_t initial_credits = 4;

struct Credit {};

// What the reader and the fetches of one socket share. The socket outlives
// both: the session coroutine waits for them before it returns.
struct Shared {
    http::WebSocket& socket;
    std::shared_ptr<DbSession> session;
    std::shared_ptr<kestrova::db::DbManager> manager;
    util::CancellationToken ended;
};

std::string error_message(std::string message) {
    return record::to_json_text(QueryErrorMessage{"query-error", std::move(message)});
}

// A failed send means the peer is gone; the reader notices that on its side.
Task<void> send(http::WebSocket& socket, std::string text) { (void)co_await socket.send_text(text); }

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Rows under the session's handle lock, released before the caller waits
// for credits: a browser that stops acknowledging holds up only its own
// fetch, never the session's other users. The socket's end stops the page
// statement on the server and frees the handle at once. Empty when the socket
// ended meanwhile.
Task<std::optional<std::expected<PageTextPieces, std::string>>> read_page(Shared& shared, const PageRequest& job,
                                                                          std::uint64_t offset, std::uint64_t limit) {
    auto handle = co_await shared.session->lock_handle();
    if (shared.ended.is_cancelled()) co_return std::nullopt;
    if (!handle) co_return std::unexpected(std::string("connection closed"));
    if (limit == 0) co_return PageTextPieces{};
    PageRequest window = job;
    window.offset = offset;
    window.limit = limit;
    auto page = co_await kestrova::db::browse::fetch_table_data_pieces(*handle, std::move(window), chunk_rows,
                                                                       shared.ended);
    if (shared.ended.is_cancelled()) co_return std::nullopt;
    if (!page) co_return std::unexpected(page.error().display());
    co_return std::move(*page);
}

Task<void> fetch_rows(Shared& shared, util::Channel<Credit>::Receiver& credits, PageRequest job) {
    shared.manager->touch_session(*shared.session);
    const auto started = std::chrono::steady_clock::now();
    const std::uint64_t end = saturating_add(job.offset, job.limit);
    std::uint64_t current = job.offset;
    std::uint64_t chunk = 0;
    std::uint64_t so_far = 0;
    std::uint64_t read_chunks = 1;
    for (;;) {
        const std::uint64_t n = std::min(end - current, chunk_rows * read_chunks);
        auto page = co_await read_page(shared, job, current, n);
        if (!page) co_return;
        if (!*page) {
            std::string failure = error_message(page->error());
            co_await send(shared.socket, std::move(failure));
            co_return;
        }
        PageTextPieces& read = **page;
        if (read.pieces.empty()) break;
        std::size_t read_bytes = 0;
        for (auto& piece : read.pieces) {
            auto credit = co_await credits.recv();
            if (!credit || shared.ended.is_cancelled()) co_return;
            so_far += piece.count;
            current = saturating_add(current, piece.count);
            read_bytes += piece.rows.size();
            std::vector<std::string> texts;
            texts.push_back(row_chunk_text(chunk, read.columns, piece.rows));
            texts.push_back(record::to_json_text(ProgressMessage{"query-progress", so_far}));
            ++chunk;
            (void)co_await shared.socket.send_texts(texts);
        }
        if (!read.hasMore || current >= end) break;
        if (read_bytes < read_budget_bytes) read_chunks = std::min(read_chunks * 2, max_read_chunks);
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;
    const auto ms = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    CompleteMessage done{"query-complete", so_far, static_cast<std::uint64_t>(ms)};
    std::string complete = record::to_json_text(done);
    co_await send(shared.socket, std::move(complete));
}

// Fetches run one after the other, in the order they were asked for, so the
// chunks of two fetches never interleave; they share the socket's credits.
Task<void> serve_fetches(Shared& shared, util::Channel<PageRequest>::Receiver jobs,
                         util::Channel<Credit>::Receiver credits) {
    for (;;) {
        auto job = co_await jobs.recv();
        if (!job || shared.ended.is_cancelled()) co_return;
        co_await fetch_rows(shared, credits, std::move(*job));
        if (shared.ended.is_cancelled()) co_return;
    }
}

std::vector<std::string> filter_texts(ClientMsg::FetchData& request) {
    if (request.filters) return std::move(*request.filters);
    if (request.filter) return {std::move(*request.filter)};
    return {};
}

// Handles one text frame; a fetch is queued, never waited for.
Task<void> handle_text(Shared& shared, const std::string& text, const util::Channel<PageRequest>::Sender& jobs,
                       const util::Channel<Credit>::Sender& credits) {
    auto message = record::from_text<ClientMsg>(text);
    if (!message) {
        std::string failure = error_message("bad json: " + message.error().describe());
        co_await send(shared.socket, std::move(failure));
        co_return;
    }
    if (std::holds_alternative<ClientMsg::Ping>(message->message)) {
        std::string pong = record::to_json_text(PongMessage{});
        co_await send(shared.socket, std::move(pong));
        co_return;
    }
    if (std::holds_alternative<ClientMsg::Ack>(message->message)) {
        (void)credits.try_send(Credit{});
        co_return;
    }
    auto& request = std::get<ClientMsg::FetchData>(message->message);
    auto filters = parse_filter_items(filter_texts(request));
    if (!filters) {
        std::string failure = error_message(filters.error().message());
        co_await send(shared.socket, std::move(failure));
        co_return;
    }
    PageRequest job{std::move(request.table), parse_sort(request.sort), std::move(*filters), request.offset.value_or(0),
                    request.limit.value_or(default_fetch_limit)};
    (void)jobs.try_send(std::move(job));
}

Task<void> read_frames(Shared& shared, util::Channel<PageRequest>::Sender jobs, util::Channel<Credit>::Sender credits) {
    for (;;) {
        auto frame = co_await shared.socket.read();
        if (!frame) break;
        if (frame->kind != http::WsMessage::Kind::text) continue;
        co_await handle_text(shared, frame->data, jobs, credits);
    }
    // Stops the fetches at their next wait; they send nothing more.
    shared.ended.cancel();
    jobs.close();
    credits.close();
}

Task<void> socket_loop(http::WebSocket& socket, std::shared_ptr<kestrova::db::DbManager> manager, std::string id) {
    auto session = manager->get_session(id);
    if (!session) {
        std::string failure = error_message("connection not open");
        (void)co_await socket.send_text(failure);
        socket.drop();
        co_return;
    }
    Shared shared{socket, std::move(session), std::move(manager), {}};
    auto [job_sender, job_receiver] = util::Channel<PageRequest>::create(util::Channel<PageRequest>::unbounded);
    auto [credit_sender, credit_receiver] = util::Channel<Credit>::create(util::Channel<Credit>::unbounded);
    for (std::size_t i = 0; i < initial_credits; ++i) (void)credit_sender.try_send(Credit{});

    auto executor = co_await asio::this_coro::executor;
    auto reader = asio::co_spawn(executor, read_frames(shared, std::move(job_sender), std::move(credit_sender)),
                                 asio::deferred);
    auto fetches = asio::co_spawn(executor, serve_fetches(shared, std::move(job_receiver), std::move(credit_receiver)),
                                  asio::deferred);
    auto group = asio::experimental::make_parallel_group(std::move(reader), std::move(fetches));
    (void)co_await group.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    socket.drop();
}

}  // namespace

Task<http::Response> db_socket_upgrade(const DbSocketContext& ctx, http::Request& req) {
    auto session = [manager = ctx.manager, id = std::string(req.param("id").value_or(""))](
                       http::WebSocket& socket) -> Task<void> { return socket_loop(socket, manager, id); };
    co_return http::websocket_upgrade(req, std::move(session));
}

void add_db_socket_routes(http::Router& r, std::shared_ptr<const DbSocketContext> ctx) {
    r.route("/api/db/connections/{id}/ws").get(with_context(std::move(ctx), db_socket_upgrade));
}

}  // namespace kestrova::routes::db::ws
