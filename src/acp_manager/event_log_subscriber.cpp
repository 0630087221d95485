#include "acp_manager/event_log_subscriber.hpp"

#include <vector>

#include "acp/history_fill.hpp"

namespace kestrova::acp_manager {

Task<void> event_log_subscriber(util::Broadcast<acp::AcpEvent>::Receiver events, std::shared_ptr<AcpSessionState> state,
                                RelaySender relay, std::shared_ptr<const ManagerOptions> options) {
    // What has arrived is taken in one go, under one hold of the lock: a
    // streaming agent then costs one wake-up per batch, not per event.
    constexpr std::size_t batch_limit = 256;
    std::vector<SequencedEvent> batch;
    bool open = true;
    while (open) {
        auto next = co_await events.recv();
        for (;;) {
            if (next) {
                batch.push_back(SequencedEvent{0, std::make_shared<const acp::AcpEvent>(std::move(*next))});
            } else if (next.error().kind == util::RecvError::Kind::lagged) {
                diagnostic(*options,
                           "[acp] WARNING: EventLog subscriber lagged by " + std::to_string(next.error().missed) +
                               " events \u2014 some events may be missing from the log",
                           spdlog::level::warn);
            } else if (next.error().kind == util::RecvError::Kind::empty) {
                break;
            } else {
                open = false;  // closed (or this wait was cancelled)
                break;
            }
            if (batch.size() >= batch_limit) break;
            next = events.try_recv();
        }
        if (batch.empty()) continue;
        {
            std::lock_guard lock(state->mutex);
            auto now = acp::now_millis();
            for (auto& logged : batch) logged.seq = record_event(*state, logged.event, now);
        }
        for (auto& logged : batch) relay.send(std::move(logged));
        batch.clear();
    }
}

}  // namespace kestrova::acp_manager
