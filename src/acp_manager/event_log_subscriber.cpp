#include "acp_manager/event_log_subscriber.hpp"

#include "acp/history_fill.hpp"

namespace kestrova::acp_manager {

Task<void> event_log_subscriber(util::Broadcast<acp::AcpEvent>::Receiver events,
                                std::shared_ptr<AcpSessionState> state, RelaySender relay,
                                std::shared_ptr<const ManagerOptions> options) {
    for (;;) {
        auto next = co_await events.recv();
        if (!next) {
            if (next.error().kind == util::RecvError::Kind::lagged) {
                diagnostic(*options, "[acp] WARNING: EventLog subscriber lagged by " +
                                         std::to_string(next.error().missed) +
                                         " events \u2014 some events may be missing from the log");
                continue;
            }
            co_return;  // closed (or this wait was cancelled)
        }
        std::uint64_t seq;
        {
            std::lock_guard lock(state->mutex);
            seq = record_event(*state, *next, acp::now_millis());
        }
        relay.send(SequencedEvent{seq, std::move(*next)});
    }
}

}  // namespace kestrova::acp_manager
