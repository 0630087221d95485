#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "acp/client.hpp"
#include "acp_manager/actor_inbox.hpp"
#include "acp_manager/establish.hpp"
#include "acp_manager/local_tasks.hpp"
#include "acp_manager/services.hpp"
#include "acp_manager/session_state.hpp"
#include "jsonrpc/connection.hpp"

namespace kestrova::acp_manager {

// What the connection actor is given by its connection.
struct ActorSetup {
    std::optional<InitReply> init_reply;
    std::filesystem::path cwd;
    std::string session_id;
    std::string project_id;
    Json initialize_request;
    std::optional<std::string> acp_session_id;
    std::optional<std::string> hydrate_from_session_id;
    acp::EventSender event_tx;
    std::shared_ptr<ManagerServices> services;
    std::shared_ptr<jsonrpc::Connection> rpc;
    std::shared_ptr<acp::AcpClient> client;
    // The connection's shared record, brought up to date after a login.
    std::shared_ptr<AcpSessionState> state;
    std::optional<std::filesystem::path> history_dir;
    std::shared_ptr<const ManagerOptions> options;
};

// The one task that talks to the agent: "initialize", the agent session
// (load, resume or new, with the login wait), the answer to the spawner, the
// history tasks, then the command loop until the command channel closes. A
// failure is the protocol error -32603 "Internal error" with the failure text
// as its data.
Task<std::expected<void, jsonrpc::Error>> connection_loop(ActorSetup setup, ActorInbox& inbox, LocalTasks& tasks);

}  // namespace kestrova::acp_manager
