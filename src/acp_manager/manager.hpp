#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>

#include "acp_manager/connection_handle.hpp"
#include "acp_manager/options.hpp"
#include "acp_manager/services.hpp"
#include "acp_manager/session_info.hpp"
#include "settings/agent.hpp"
#include "util/async_mutex.hpp"
#include "util/awaitable.hpp"

namespace kestrova::acp_manager {

// What starts an agent session.
struct SpawnRequest {
    std::string session_id;
    settings::AgentEntry agent;  // its command, args and env start the agent
    std::filesystem::path cwd;
    std::string project_id;
    std::optional<std::string> acp_session_id;           // an agent session to restore
    std::optional<std::string> hydrate_from_session_id;  // a session whose history the first prompt carries
};

// The relay and the record a session WebSocket replays and follows.
struct WsRelay {
    RelayReceiver receiver;
    std::shared_ptr<AcpSessionState> state;
};

// When the running prompt started and the newest prompt text in the log.
struct ProcessingStatus {
    std::uint64_t started_at = 0;
    std::optional<std::string> last_prompt;
};

// The live agent connections of the server, by session id. Routes, goals,
// claws and the start-up code reach a connection only through these
// operations. The maps are each behind a plain lock held for one lookup,
// insert or removal, never across a wait.
class AcpManager {
public:
    // `executor`: the server's runtime, where the event logs are kept.
    AcpManager(asio::any_io_executor executor, std::shared_ptr<ManagerServices> services, ManagerOptions options = {});
    // Tears down the connections that are left.
    ~AcpManager();
    AcpManager(const AcpManager&) = delete;
    AcpManager& operator=(const AcpManager&) = delete;

    // Attaches to the live connection of the id, or starts the agent and
    // waits until its session is ready, needs a login or failed.
    Task<std::expected<AcpSessionInfo, SpawnError>> spawn_connection(SpawnRequest request);
    // Takes the connection out of the manager, ends the agent's process group
    // and waits (boundedly) for the connection's thread.
    Task<void> destroy_connection(std::string session_id);
    // Destroys the sessions whose last WebSocket client left more than
    // `max_idle` ago ("claw:" sessions excepted) and drops their tab records.
    Task<void> cleanup_idle_connections(std::chrono::steady_clock::duration max_idle);

    std::optional<CommandSender> get_command_sender(std::string_view session_id) const;
    std::optional<RelayReceiver> subscribe_events(std::string_view session_id) const;
    std::shared_ptr<AcpSessionState> get_session_state(std::string_view session_id) const;
    bool is_alive(std::string_view session_id) const;
    // Alive, and its agent's output has not ended: an agent that closed its
    // output stays alive until destroyed, but can never answer again.
    bool can_answer(std::string_view session_id) const;
    // Numbered, logged and relayed like the connection's own events.
    void broadcast_event(std::string_view session_id, acp::AcpEvent event) const;
    // Relayed with number 0 and never logged.
    void send_unlogged_event(std::string_view session_id, acp::AcpEvent event) const;
    std::optional<std::uint32_t> ws_client_count(std::string_view session_id) const;

    // The session WebSocket's attach and detach: the idle clock of a session
    // runs from the moment its last client left.
    WsClientCounter attach_ws_client(std::string_view session_id);
    void detach_ws_client(std::string_view session_id, const WsClientCounter& counter);
    // The relay receiver exists before the client reads the log, so no
    // numbered event falls between the replay and the live stream.
    std::optional<WsRelay> relay_for_ws_client(std::string_view session_id) const;
    std::optional<ProcessingStatus> processing_status(std::string_view session_id) const;

private:
    using Clock = std::chrono::steady_clock;

    std::optional<AcpSessionInfo> attach_to_live(const std::string& session_id) const;
    // Puts the handle under the id and answers the one it replaced.
    std::optional<ConnectionHandle> register_handle(const std::string& session_id, ConnectionHandle handle, bool ready);
    Task<void> retire(ConnectionHandle handle);
    void log(const std::string& line, spdlog::level::level_enum level = spdlog::level::info) const {
        diagnostic(*options_, line, level);
    }

    asio::any_io_executor executor_;
    std::shared_ptr<ManagerServices> services_;
    std::shared_ptr<const ManagerOptions> options_;

    mutable std::mutex connections_mutex_;
    std::unordered_map<std::string, ConnectionHandle> connections_;
    mutable std::mutex activity_mutex_;
    std::unordered_map<std::string, Clock::time_point> last_activity_;
    std::mutex spawn_locks_mutex_;
    std::unordered_map<std::string, std::shared_ptr<util::AsyncMutex>> spawn_locks_;
};

// Blocking: closes the command channel (for every sender), ends the agent's
// process group, joins the connection's thread within the join limit, then
// lets the rest go.
void destroy_handle(ConnectionHandle handle, const ManagerOptions& options);

}  // namespace kestrova::acp_manager
