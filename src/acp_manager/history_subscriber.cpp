#include "acp_manager/history_subscriber.hpp"

#include "acp/history_fill.hpp"
#include "util/blocking_pool.hpp"
#include "util/with_timeout.hpp"

namespace kestrova::acp_manager {

namespace {

// A stored history that counts: readable and holding at least one message.
Task<std::optional<acp::AcpHistoryFile>> stored_history(const std::filesystem::path& dir, const std::string& id) {
    auto history = co_await util::run_blocking([&]() noexcept { return acp::read_history(dir, id); });
    if (!history || history->messages.empty()) co_return std::nullopt;
    co_return std::move(*history);
}

}  // namespace

Task<void> history_subscriber(HistorySubscription subscription, util::Broadcast<acp::AcpEvent>::Receiver events,
                              acp::HistorySender snapshots, std::shared_ptr<const ManagerOptions> options) {
    using Clock = std::chrono::steady_clock;
    const std::string& id = subscription.session_id;
    auto loaded = co_await stored_history(subscription.dir, id);
    if (!loaded && subscription.hydrate_from_session_id)
        loaded = co_await stored_history(subscription.dir, *subscription.hydrate_from_session_id);
    acp::AcpHistoryFile history;
    if (loaded) {
        diagnostic(*options, "[acp] history subscriber: loaded existing history for " + id +
                                 ", messages=" + std::to_string(loaded->messages.size()));
        history = std::move(*loaded);
    }
    history.projectId = subscription.project_id;

    // A copy of the whole record per event would make a streamed reply cost
    // the square of its length; the writer keeps only the newest copy anyway.
    const auto interval = options->history_snapshot_interval;
    Clock::time_point last_sent{};
    bool unsent = false;
    for (;;) {
        // Events already waiting are taken without a wait (and without a timer).
        std::optional<std::expected<acp::AcpEvent, util::RecvError>> next = events.try_recv();
        if (!*next && next->error().kind == util::RecvError::Kind::empty) {
            next.reset();
            if (!unsent) {
                next = co_await events.recv();
            } else if (auto left = last_sent + interval - Clock::now(); left > Clock::duration::zero()) {
                next = co_await util::with_timeout(events.recv(), left);
            }
        }
        if (!next || (!*next && (*next).error().kind == util::RecvError::Kind::closed)) {
            if (unsent) {
                co_await acp::send_snapshot(snapshots, history);
                last_sent = Clock::now();
                unsent = false;
            }
            if (next) {
                diagnostic(*options, "[acp] history subscriber exiting for " + id);
                co_return;
            }
            continue;
        }
        if (!*next) {
            if ((*next).error().kind == util::RecvError::Kind::lagged) {
                diagnostic(*options,
                           "[acp] WARNING: history subscriber lagged by " + std::to_string((*next).error().missed) +
                               " events for " + id,
                           spdlog::level::warn);
                continue;
            }
            // Cancelled: the connection is ending. What is unsent still goes to the writer.
            if (unsent) snapshots.try_send(std::move(history));
            co_return;
        }
        acp::apply_event(history, **next, acp::now_millis());
        if (!acp::worth_writing(history)) continue;
        unsent = true;
        if (Clock::now() - last_sent >= interval) {
            co_await acp::send_snapshot(snapshots, history);
            last_sent = Clock::now();
            unsent = false;
        }
    }
}

}  // namespace kestrova::acp_manager
