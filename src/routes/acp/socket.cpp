#include <charconv>
#include <functional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "acp/permission.hpp"
#include "acp_manager/manager.hpp"
#include "claws/manager.hpp"
#include "claws/turn_tracker.hpp"
#include "http/websocket.hpp"
#include "routes/acp/acp.hpp"
#include "routes/acp/client_message.hpp"
#include "routes/acp/event_json.hpp"
#include "routes/acp/log.hpp"
#include "routes/query_params.hpp"

namespace kestrova::routes::acp {

namespace {

using acp_manager::SequencedEvent;
using Clock = std::chrono::steady_clock;

constexpr auto ping_interval = std::chrono::seconds(15);
// Events sent in one corked write at most; bounds what a slow client holds up.
constexpr std::size_t burst_limit = 256;
constexpr std::string_view session_not_found = R"({"type":"error","message":"Session not found"})";

// `after_seq` as the query gives it: an unsigned 64-bit decimal, "+" allowed in front.
std::optional<std::uint64_t> parse_seq(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

Task<bool> cancelled() {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

// The send half: the reset frame and the catch-up, then live events as the
// relay broadcast brings them, with a ping every 15 seconds. A receiver that
// fell behind the broadcast takes what it missed from the event log. Ends on a
// failed send, when the broadcast closes, or when cancelled.
// Sees each live event before it is sent (not the catch-up nor a lag's re-sent ones).
using LiveEventHook = std::function<void(const kestrova::acp::AcpEvent&)>;

class EventSender {
public:
    EventSender(http::WebSocket& socket, std::string session_id, acp_manager::WsRelay relay, LiveEventHook on_live)
        : socket_(socket), session_id_(std::move(session_id)), relay_(std::move(relay)), on_live_(std::move(on_live)) {}

    Task<void> run(bool reset, std::vector<SequencedEvent> catch_up) {
        co_await asio::this_coro::throw_if_cancelled(false);
        // No co_await inside && or ||: g++ 12 miscompiles it.
        if (reset) {
            bool sent = co_await socket_.send_text(R"({"type":"session_reset"})");
            if (!sent) {
                log_line("[acp-ws] send_task ws send error on session_reset session_id=" + session_id_,
                         spdlog::level::debug);
                co_return;
            }
        }
        if (!co_await send_all(catch_up)) {
            log_line("[acp-ws] send_task ws send error during catch-up session_id=" + session_id_,
                     spdlog::level::debug);
            co_return;
        }
        co_await relay_live();
    }

private:
    // Adds an event's text to the burst; one without a text counts as handled.
    void add(const SequencedEvent& item) {
        last_sent_seq_ = item.seq;
        if (auto text = event_to_ws_json(*item.event, item.seq)) burst_.push_back(std::move(*text));
    }

    // Sends the burst; false when the client is gone.
    Task<bool> flush() {
        bool sent = co_await socket_.send_texts(burst_);
        burst_.clear();
        co_return sent;
    }

    // A live burst; a failed send ends the relay with its log line.
    Task<bool> send_burst() {
        if (burst_.empty()) co_return true;
        bool sent = co_await flush();
        if (!sent)
            log_line("[acp-ws] send_task ws send error, breaking session_id=" + session_id_, spdlog::level::debug);
        co_return sent;
    }

    Task<bool> send_all(const std::vector<SequencedEvent>& events) {
        for (const auto& item : events) {
            add(item);
            if (burst_.size() < burst_limit) continue;
            if (!co_await flush()) co_return false;
        }
        co_return co_await flush();
    }

    Task<void> relay_live() {
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer timer(co_await asio::this_coro::executor);
        auto next_ping = Clock::now() + ping_interval;
        auto& receiver = relay_.receiver;
        for (;;) {
            if (Clock::now() >= next_ping) {
                if (!co_await socket_.ping()) co_return;
                next_ping = Clock::now() + ping_interval;
            }
            // Events already waiting are taken without arming the timer.
            auto item = receiver.try_recv();
            if (!item && item.error().kind == util::RecvError::Kind::empty) {
                timer.expires_at(next_ping);
                auto next_event = receiver.recv();
                auto ping_due = timer.async_wait(asio::as_tuple(asio::use_awaitable));
                auto woken = co_await (std::move(next_event) || std::move(ping_due));
                if (co_await cancelled()) co_return;
                if (woken.index() == 1) continue;
                item = std::move(std::get<0>(woken));
            }
            // What else has arrived goes out in the same bursts.
            while (item) {
                if (on_live_) on_live_(*item->event);
                add(*item);
                if (burst_.size() >= burst_limit) {
                    bool sent = co_await send_burst();
                    if (!sent) co_return;
                }
                item = receiver.try_recv();
            }
            bool sent = co_await send_burst();
            if (!sent) co_return;
            switch (item.error().kind) {
            case util::RecvError::Kind::empty: break;
            case util::RecvError::Kind::lagged:
                if (!co_await recover(item.error().missed)) co_return;
                break;
            case util::RecvError::Kind::closed:
                log_line("[acp-ws] event_rx closed session_id=" + session_id_, spdlog::level::debug);
                co_return;
            default: co_return;
            }
        }
    }

    // Re-sends from the event log everything after the last event handled.
    Task<bool> recover(std::uint64_t missed) {
        log_line("[acp-ws] Lagged by " + std::to_string(missed) + " events, recovering from EventLog (last_sent_seq=" +
                     std::to_string(last_sent_seq_) + ") session_id=" + session_id_,
                 spdlog::level::warn);
        std::vector<SequencedEvent> events;
        {
            std::lock_guard lock(relay_.state->mutex);
            events = relay_.state->log.after(last_sent_seq_);
        }
        log_line("[acp-ws] Recovering " + std::to_string(events.size()) + " missed events session_id=" + session_id_,
                 spdlog::level::info);
        if (co_await send_all(events)) co_return true;
        log_line("[acp-ws] send_task ws send error during lag recovery session_id=" + session_id_,
                 spdlog::level::debug);
        co_return false;
    }

    http::WebSocket& socket_;
    std::string session_id_;
    acp_manager::WsRelay relay_;
    LiveEventHook on_live_;
    std::uint64_t last_sent_seq_ = 0;
    std::vector<std::string> burst_;
};

// The receive half: each text frame that names a command goes to the
// connection's command channel, in order; everything else is dropped. The
// sender is looked up for each command rather than held: the connection's
// thread ends only once every sender is gone, and a browser left open must
// not keep a destroyed connection's thread alive.
Task<void> receive_commands(http::WebSocket& socket, std::shared_ptr<acp_manager::AcpManager> manager,
                            std::string session_id) {
    co_await asio::this_coro::throw_if_cancelled(false);
    for (;;) {
        auto frame = co_await socket.read();
        if (!frame) break;
        if (co_await cancelled()) break;
        if (frame->kind != http::WsMessage::Kind::text) continue;
        auto command = parse_client_message(frame->data);
        if (!command) continue;
        // Without a connection, or with its channel closed, the command is dropped; reading goes on.
        auto commands = manager->get_command_sender(session_id);
        if (commands) co_await commands->send(std::move(*command));
    }
    log_line("[acp-ws] recv_task ws_rx ended session_id=" + session_id, spdlog::level::debug);
}

Task<void> refuse(http::WebSocket& socket, const acp_manager::WsClientCounter& counter) {
    co_await socket.send_text(session_not_found);
    co_await socket.close();
    counter->fetch_sub(1);
}

Task<void> handle_acp_socket(http::WebSocket& socket, std::shared_ptr<acp_manager::AcpManager> manager, std::string id,
                             std::optional<std::uint64_t> after_seq, LiveEventHook on_live) {
    log_line("[acp-ws] handle_acp_socket start session_id=" + id +
                 " after_seq=" + (after_seq ? "Some(" + std::to_string(*after_seq) + ")" : std::string("None")),
             spdlog::level::debug);
    // Without a connection the socket is dropped without a frame.
    auto counter = manager->attach_ws_client(id);
    if (!counter) {
        socket.drop();
        co_return;
    }
    if (!manager->get_command_sender(id)) {
        log_line("[acp-ws] session not found (cmd_tx) session_id=" + id, spdlog::level::info);
        co_await refuse(socket, counter);
        co_return;
    }
    // Subscribed before the log is copied, so no event falls between the two
    // (one logged meanwhile may come twice, with the same seq).
    auto relay = manager->relay_for_ws_client(id);
    if (!relay) {
        log_line("[acp-ws] session not found (event_rx) session_id=" + id, spdlog::level::info);
        co_await refuse(socket, counter);
        co_return;
    }
    bool reset = false;
    std::vector<SequencedEvent> catch_up;
    if (after_seq) {
        std::lock_guard lock(relay->state->mutex);
        reset = *after_seq > relay->state->log.newest_seq();
        catch_up = relay->state->log.after(*after_seq);
    }
    log_line("[acp-ws] session found, starting relay session_id=" + id + " catch_up=" + std::to_string(catch_up.size()),
             spdlog::level::debug);

    EventSender sender(socket, id, std::move(*relay), std::move(on_live));
    // Whichever half ends first ends the other. The tasks are named first:
    // g++ 12 mis-destroys temporaries inside a co_await expression.
    auto send_half = sender.run(reset, std::move(catch_up));
    auto receive_half = receive_commands(socket, manager, id);
    using namespace asio::experimental::awaitable_operators;
    co_await (std::move(send_half) || std::move(receive_half));

    manager->detach_ws_client(id, counter);
    log_line("[acp-ws] handle_acp_socket done session_id=" + id, spdlog::level::debug);
}

}  // namespace

Task<http::Response> acp_ws(const AcpContext& ctx, http::Request& req) {
    std::string id(req.param("session_id").value_or(""));
    auto after = routes::query_text(req.query, "after_seq");
    if (!after) co_return std::move(after.error());
    std::optional<std::uint64_t> after_seq;
    if (*after) {
        after_seq = parse_seq(**after);
        if (!after_seq) co_return routes::query_rejection("after_seq: invalid digit found in string");
    }
    // Turns run from the browser in a claw's session go to the claw's history.
    LiveEventHook on_live;
    if (auto claw_id = kestrova::acp::claw_id_of(id); claw_id && ctx.claws) {
        auto tracker = std::make_shared<claws::TurnTracker>();
        on_live = [tracker, claws = ctx.claws, claw_id = std::string(*claw_id)](const kestrova::acp::AcpEvent& event) {
            if (auto turn = tracker->observe(event)) claws->record_attached_turn_detached(claw_id, std::move(*turn));
        };
    }
    co_return http::websocket_upgrade(
        req,
        [manager = ctx.agents, id, after_seq, on_live](http::WebSocket& socket) {
        return handle_acp_socket(socket, manager, id, after_seq, on_live);
        },
        max_client_message_bytes);
}

}  // namespace kestrova::routes::acp
