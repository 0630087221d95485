/*
 * Keeps the numbered event history of a session and the state derived from it. record_event first
 * updates the flags and fields an event changes, then appends the event to the log; readers catch
 * up by number through after() or search the log backwards.
 */
#include "acp_manager/session_state.hpp"

namespace kestrova::acp_manager {

std::uint64_t EventLog::append(std::shared_ptr<const acp::AcpEvent> event) {
    std::uint64_t seq = next_seq_++;
    // Dropping only from the front leaves the remaining numbers without gaps, which after() relies
    // on.
    if (events_.size() >= event_log_capacity) events_.pop_front();
    events_.push_back(SequencedEvent{seq, std::move(event)});
    return seq;
}

std::vector<SequencedEvent> EventLog::after(std::uint64_t seq) const {
    // Numbers rise by one, so the first wanted pair's position follows from the oldest number.
    std::vector<SequencedEvent> out;
    if (events_.empty() || seq >= events_.back().seq) return out;
    std::uint64_t oldest = events_.front().seq;
    // With 5 to 9 in the log, after(6) starts at index 6 - 5 + 1 = 2, which is number 7. after(3)
    // asks for dropped events too and gets everything from 5 on.
    std::size_t start = seq < oldest ? 0 : static_cast<std::size_t>(seq - oldest + 1);
    out.assign(events_.begin() + static_cast<std::ptrdiff_t>(start), events_.end());
    return out;
}

std::uint64_t record_event(AcpSessionState& state, std::shared_ptr<const acp::AcpEvent> shared, std::uint64_t now_ms) {
    const acp::AcpEvent& event = *shared;
    if (event.get_if<acp::AcpEvent::PromptStart>()) {
        state.is_processing = true;
        state.processing_started_at = now_ms;
    } else if (event.get_if<acp::AcpEvent::PromptEnd>()) {
        // The start time stays, so it still tells when the last prompt began.
        state.is_processing = false;
    } else if (const auto* update = event.get_if<acp::AcpEvent::SessionState>()) {
        // An update may carry only some of the parts; an absent one keeps its earlier value.
        if (update->modes) state.modes = update->modes;
        if (update->config_options) state.config_options = update->config_options;
        if (update->commands) state.commands = update->commands;
    }
    return state.log.append(std::move(shared));
}

std::optional<std::string> last_prompt_text(const EventLog& log) {
    const auto& events = log.events();
    for (auto it = events.rbegin(); it != events.rend(); ++it)
        if (const auto* start = it->event->get_if<acp::AcpEvent::PromptStart>(); start && !start->text.empty())
            return start->text;
    // Also the answer when the last such prompt has already dropped out of the log.
    return std::nullopt;
}

}  // namespace kestrova::acp_manager
