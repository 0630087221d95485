#pragma once

#include <memory>

#include "acp/event.hpp"
#include "acp_manager/options.hpp"
#include "acp_manager/session_state.hpp"
#include "util/awaitable.hpp"

namespace kestrova::acp_manager {

// Numbers every event of the connection's broadcast into the session's log,
// keeps the session state current and relays the numbered pair, until the
// broadcast closes. A pair is in the log before it is relayed, so a reader
// that subscribes to the relay first and then reads the log misses nothing.
// Events missed by falling behind are neither numbered nor relayed.
Task<void> event_log_subscriber(util::Broadcast<acp::AcpEvent>::Receiver events, std::shared_ptr<AcpSessionState> state,
                                RelaySender relay, std::shared_ptr<const ManagerOptions> options);

}  // namespace kestrova::acp_manager
