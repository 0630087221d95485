#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "acp/event.hpp"
#include "util/broadcast.hpp"

namespace kestrova::acp_manager {

using Json = nlohmann::ordered_json;

// A logged event and its number in the session (0 for events that are
// relayed but never logged). The log and every relay receiver share one
// immutable copy of the event.
struct SequencedEvent {
    std::uint64_t seq = 0;
    std::shared_ptr<const acp::AcpEvent> event;
};

using RelaySender = util::Broadcast<SequencedEvent>;
using RelayReceiver = RelaySender::Receiver;

inline constexpr std::size_t event_log_capacity = 10000;
inline constexpr std::size_t broadcast_capacity = 2048;

// The numbered events of one session, oldest first, the newest 10,000 kept.
// Numbers start at 1 and rise by exactly one from pair to pair.
class EventLog {
public:
    // Logs `event` under the next number and answers that number.
    std::uint64_t append(std::shared_ptr<const acp::AcpEvent> event);

    const std::deque<SequencedEvent>& events() const { return events_; }
    std::uint64_t next_seq() const { return next_seq_; }
    // The newest pair's number, 0 while nothing is logged.
    std::uint64_t newest_seq() const { return events_.empty() ? 0 : events_.back().seq; }
    // Copies of the pairs numbered above `seq`, in order.
    std::vector<SequencedEvent> after(std::uint64_t seq) const;

private:
    std::deque<SequencedEvent> events_;
    std::uint64_t next_seq_ = 1;
};

// The shared state of one connection. Every field is read and written under
// `mutex`, a plain lock held only to copy or update fields, never across a wait.
struct AcpSessionState {
    mutable std::mutex mutex;
    std::optional<std::uint64_t> processing_started_at;  // ms since the Unix epoch, of the last prompt_start
    EventLog log;
    std::string acp_session_id;
    std::optional<Json> agent_info;
    std::optional<Json> modes;
    std::optional<Json> config_options;
    std::optional<Json> commands;
    std::optional<Json> models;
    bool is_processing = false;
    // The agent's output has ended: it can answer nothing more, though its
    // process, and with it the connection, may live on.
    bool output_ended = false;
};

// Logs `event` into the state (its lock held by the caller) and keeps the
// processing flag and the session's modes, options and commands current.
// Answers the event's number.
std::uint64_t record_event(AcpSessionState& state, std::shared_ptr<const acp::AcpEvent> event, std::uint64_t now_ms);

// The text of the newest prompt_start in the log whose text is not empty.
std::optional<std::string> last_prompt_text(const EventLog& log);

}  // namespace kestrova::acp_manager
