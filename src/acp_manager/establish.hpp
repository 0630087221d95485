#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "acp_manager/actor_inbox.hpp"
#include "acp_manager/agent_requests.hpp"
#include "acp_manager/options.hpp"
#include "acp_manager/session_info.hpp"
#include "util/oneshot.hpp"

namespace kestrova::acp_manager {

using InitReply = util::OneShot<InitResult>::Sender;

// An agent session the connection obtained.
struct EstablishedSession {
    std::string acp_session_id;
    std::string resume_method;  // "load", "resume", "new" or "injected"
    std::optional<Json> modes;
    std::optional<Json> models;
    std::optional<Json> config_options;
    // Earlier conversation for the first prompt (fresh sessions only).
    std::optional<std::string> pending_history_context;
    bool after_login = false;
};

// What establishing a session works with; the actor's, borrowed.
struct SessionSetup {
    std::shared_ptr<jsonrpc::Connection> rpc;
    ActorInbox& inbox;
    const AgentHandshake& handshake;
    std::string cwd;
    std::optional<std::string> acp_session_id;
    std::optional<std::string> hydrate_from_session_id;
    std::optional<std::filesystem::path> history_dir;
    std::optional<InitReply>& init_reply;
    const ManagerOptions& options;
};

// Restores the agent's earlier session (load, else resume) or opens a new one
// carrying the earlier conversation; a new session the agent refuses for want
// of a login waits for an Authenticate command. The error is the one the
// actor ends with (the spawner has been told, when it still waited).
Task<std::expected<EstablishedSession, ConnectionError>> establish_session(SessionSetup setup);

// Whether a failed "session/new" (its display text) asks for a login.
bool is_auth_failure(std::string_view display);

// The login wait: Authenticate commands until one succeeds, then "session/new"
// again, all within `limit`. Answers the "session/new" answer or the failure.
Task<std::expected<Json, ConnectionError>> run_auth_flow(SessionSetup& setup,
                                                         std::chrono::steady_clock::duration limit);

}  // namespace kestrova::acp_manager
