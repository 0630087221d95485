#pragma once

#include <memory>
#include <optional>
#include <string>

#include "acp/client.hpp"
#include "acp_manager/actor_inbox.hpp"
#include "acp_manager/local_tasks.hpp"
#include "acp_manager/options.hpp"
#include "acp_manager/services.hpp"
#include "acp_manager/session_state.hpp"
#include "jsonrpc/connection.hpp"

namespace kestrova::acp_manager {

struct LoopSetup {
    std::shared_ptr<jsonrpc::Connection> rpc;
    std::shared_ptr<acp::AcpClient> client;
    ActorInbox& inbox;
    LocalTasks& tasks;
    acp::EventSender event_tx;
    std::shared_ptr<ManagerServices> services;
    std::string acp_session_id;
    std::optional<std::string> pending_history_context;
    const ManagerOptions& options;
    std::shared_ptr<AcpSessionState> state;  // may be null
};

// The established session's life: one prompt turn at a time with its start
// and end events, cancellation, mode, model and option changes, permission
// answers, and a "_kestrova/flush" request at most once a second while a
// prompt runs. Ends when the command channel closes (success), the
// transport fails or the agent exits.
Task<std::expected<void, ConnectionError>> run_command_loop(LoopSetup setup);

// The name of a prompt's stop reason as events carry it ("EndTurn", ...).
std::optional<std::string> stop_reason_name(const Json& prompt_answer);

}  // namespace kestrova::acp_manager
