#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "acp/event.hpp"
#include "acp_manager/command.hpp"
#include "acp_manager/connection_thread.hpp"
#include "acp_manager/session_state.hpp"
#include "platform/process.hpp"

namespace kestrova::acp_manager {

using WsClientCounter = std::shared_ptr<std::atomic<std::uint32_t>>;

// What the manager holds of one connection. Built only by spawn_connection,
// consumed by teardown.
struct ConnectionHandle {
    std::optional<std::uint32_t> pid;
    std::optional<CommandSender> cmd_tx;
    acp::EventSender event_tx;
    RelaySender relay_tx;
    std::shared_ptr<AcpSessionState> state;
    WsClientCounter ws_clients;
    std::unique_ptr<ConnectionThread> thread;
    // The agent, leader of its own process group; ending the group ends the
    // agent and whatever it started in it.
    std::shared_ptr<platform::Process> process;
    // False once the agent has exited or the connection actor has let go of
    // its command channel.
    std::shared_ptr<const std::atomic<bool>> commands_open;

    bool is_alive() const { return commands_open && commands_open->load(); }
};

}  // namespace kestrova::acp_manager
