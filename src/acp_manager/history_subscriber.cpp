#include "acp_manager/history_subscriber.hpp"

#include "acp/history_fill.hpp"
#include "util/blocking_pool.hpp"

// g++ 12 takes asio's frame allocator for a mismatched new/delete pair when a
// coroutine frame is large (GCC bug 109224).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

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

    for (;;) {
        auto next = co_await events.recv();
        if (!next) {
            if (next.error().kind == util::RecvError::Kind::lagged) {
                diagnostic(*options, "[acp] WARNING: history subscriber lagged by " +
                                         std::to_string(next.error().missed) + " events for " + id);
                continue;
            }
            if (next.error().kind == util::RecvError::Kind::closed)
                diagnostic(*options, "[acp] history subscriber exiting for " + id);
            co_return;
        }
        acp::apply_event(history, *next, acp::now_millis());
        if (acp::worth_writing(history)) co_await acp::send_snapshot(snapshots, history);
    }
}

}  // namespace kestrova::acp_manager
