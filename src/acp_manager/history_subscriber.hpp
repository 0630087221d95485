#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "acp/event.hpp"
#include "acp/history_writer.hpp"
#include "acp_manager/options.hpp"
#include "util/awaitable.hpp"

namespace kestrova::acp_manager {

struct HistorySubscription {
    std::filesystem::path dir;  // the history folder
    std::string session_id;
    std::string project_id;
    std::optional<std::string> hydrate_from_session_id;
};

// Keeps the session's history: starts from the stored history of the session
// (or, when it has none, of the session it was hydrated from), folds every
// event of the connection's broadcast into it and hands a complete copy to the
// history writer once it holds a message or a tool call: at once after a quiet
// spell, else at most once per snapshot interval. Ends when the broadcast
// closes, handing over what it has not yet.
Task<void> history_subscriber(HistorySubscription subscription, util::Broadcast<acp::AcpEvent>::Receiver events,
                              acp::HistorySender snapshots, std::shared_ptr<const ManagerOptions> options);

}  // namespace kestrova::acp_manager
