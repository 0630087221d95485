#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "acp/event.hpp"
#include "acp_manager/command.hpp"
#include "acp_manager/establish.hpp"
#include "acp_manager/options.hpp"
#include "acp_manager/services.hpp"
#include "acp_manager/session_state.hpp"
#include "platform/process.hpp"

namespace kestrova::acp_manager {

// Everything a connection thread is given by its spawner.
struct ConnectionInputs {
    // The agent with its three pipes; shared with the handle that ends it.
    std::shared_ptr<platform::Process> process;
    std::filesystem::path cwd;
    std::string session_id;
    std::string project_id;
    std::optional<std::string> acp_session_id;
    std::optional<std::string> hydrate_from_session_id;
    CommandInbox commands;
    acp::EventSender event_tx;
    std::shared_ptr<ManagerServices> services;
    std::optional<InitReply> init_reply;
    std::shared_ptr<AcpSessionState> state;
    std::shared_ptr<const ManagerOptions> options;
};

// The body of the connection thread "acp-<session id>": runs the connection
// on a single-threaded context of its own. When the connection ends, every
// task it started is cancelled and finishes before the thread returns.
void run_acp_thread(ConnectionInputs inputs);

}  // namespace kestrova::acp_manager
