#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <spdlog/common.h>

#include "acp/client.hpp"
#include "acp_manager/session_state.hpp"

namespace kestrova::acp_manager {

// Where the manager's diagnostic lines ("[acp] ...") go; one call per line,
// without the line feed. May be called from any thread.
using DiagnosticLog = std::function<void(const std::string& line)>;

// Limits and places of the agent session manager. The defaults are the
// server's; tests shorten the limits.
struct ManagerOptions {
    // An agent that never answers "initialize" or a session request would
    // otherwise hold its spawner and its process for ever.
    std::chrono::steady_clock::duration init_timeout = std::chrono::seconds(120);
    std::chrono::steady_clock::duration session_setup_timeout = std::chrono::seconds(120);
    // The login wait after an agent asked for authentication.
    std::chrono::steady_clock::duration auth_timeout = std::chrono::seconds(60);
    // Mode, model and option changes; the command loop serves nothing else meanwhile.
    std::chrono::steady_clock::duration config_change_timeout = std::chrono::seconds(30);
    std::chrono::steady_clock::duration flush_interval = std::chrono::seconds(1);
    // How often the history record is handed to its writer while events stream in.
    std::chrono::steady_clock::duration history_snapshot_interval = std::chrono::milliseconds(100);
    // Between SIGTERM and SIGKILL when an agent's process group is ended.
    std::chrono::milliseconds kill_grace = std::chrono::milliseconds(2000);
    std::chrono::milliseconds join_timeout = std::chrono::milliseconds(3000);
    // How far a subscriber of a session's logged events (a socket, a goal, a
    // claw) may fall behind before it lags.
    std::size_t relay_capacity = broadcast_capacity;
    // The history folder; unset: "acp-history" of the configuration folder.
    std::optional<std::filesystem::path> history_dir;
    acp::ClientOptions client;
    // The process logger when unset.
    DiagnosticLog log;
};

// Writes one diagnostic line through the options' sink, else to the logger at `level`.
void diagnostic(const ManagerOptions& options, const std::string& line,
                spdlog::level::level_enum level = spdlog::level::info);

// The optional form of a process id in diagnostic lines: "Some(42)" or "None".
std::string optional_pid(std::optional<std::uint32_t> pid);

// The debug form of an optional text: `Some("a\"b")` or "None".
std::string optional_text(const std::optional<std::string>& text);

}  // namespace kestrova::acp_manager
