#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "terminal/launch.hpp"
#include "terminal/slow_start.hpp"
#include "terminal/terminal.hpp"
#include "terminal/terminal_error.hpp"
#include "terminal/terminal_map.hpp"
#include "util/awaitable.hpp"

namespace kestrova::terminal {

// The project id of the terminals that belong to no project.
inline constexpr std::string_view global_project_id = "__global__";

struct ManagerOptions {
    // How long a killed terminal's processes get to end before SIGKILL.
    std::chrono::milliseconds kill_grace{500};
    // How long the pump waits for the exit code once the output has ended.
    std::chrono::milliseconds exit_code_wait{2000};
    SlowStartTimes slow_start;
    std::size_t scrollback_limit = Scrollback::default_limit;
};

// A new client's view of a terminal: the receiver is made before the copy of
// the scrollback, so no output falls between the two (some may be in both).
struct OutputSubscription {
    util::Broadcast<TerminalEvent>::Receiver receiver;
    std::string scrollback;
    bool ready = false;
};

// The same for an agent terminal's activity and submitted texts.
struct ActivitySubscription {
    util::Broadcast<TerminalActivity>::Receiver receiver;
    std::vector<TerminalActivity> activities;
    std::vector<UserMessageRecord> user_messages;
};

// Every terminal of the server, by id. The map's lock is held only to look a
// record up, insert it or remove it, never across a write, a wait or a child's
// end, so a terminal whose program does not read its input holds up nobody but
// its own writers. Records are immutable; a restart swaps in a new record.
// Terminal input and timers run on the manager's own thread ("terminal-io"),
// output pumps on the blocking pool. Destroying the manager ends every
// terminal and waits for the pumps.
class TerminalManager {
public:
    explicit TerminalManager(ManagerOptions options = {});
    ~TerminalManager();
    TerminalManager(const TerminalManager&) = delete;
    TerminalManager& operator=(const TerminalManager&) = delete;

    // Starts the shell (the given program, else the detected one) in a new
    // 24x80 terminal of `project_id`, working in `cwd`; answers the new id.
    Task<std::expected<std::string, TerminalError>> create_terminal(std::string project_id, std::string cwd,
                                                                    std::optional<std::string> shell,
                                                                    std::optional<std::vector<std::string>> args);
    // Starts an agent command-line program in a terminal with the id given
    // (project "__auggie__"), built from the configured command text, with
    // its agent-activity task.
    Task<std::expected<std::string, TerminalError>> spawn_cli_terminal(std::string id, std::string cwd,
                                                                       std::string cli_type,
                                                                       std::optional<std::string> command,
                                                                       std::optional<std::uint16_t> cols,
                                                                       std::optional<std::uint16_t> rows);
    // Starts a one-off command (an installer) in a new 24x120 terminal of the
    // project "__global__", working in the user's home folder.
    Task<std::expected<std::string, TerminalError>> spawn_command_terminal(std::string program,
                                                                           std::vector<std::string> args);
    // Gives an exited terminal a new shell under the same id and broadcast.
    Task<std::expected<void, TerminalError>> restart_terminal(std::string id, std::optional<std::string> shell,
                                                              std::optional<std::vector<std::string>> args);
    // Writes the bytes to the terminal's program.
    Task<std::expected<void, TerminalError>> write(std::string id, std::string bytes);
    // Removes the terminal and ends every process of its session.
    Task<std::expected<void, TerminalError>> kill_terminal(std::string id);
    // Returns once the terminal's program has exited (true); false when the
    // terminal is gone or its events were lost (the agent-CLI installer's wait).
    Task<bool> wait_for_exit(std::string id);

    std::shared_ptr<const Terminal> find(std::string_view id) const;
    bool has_terminal(std::string_view id) const;
    std::optional<std::uint32_t> ws_client_count(std::string_view id) const;
    std::optional<OutputSubscription> subscribe_output(std::string_view id) const;
    // Absent for an unknown id or a terminal without agent extras.
    std::optional<ActivitySubscription> subscribe_activity(std::string_view id) const;
    std::optional<ExitState::Snapshot> exit_status(std::string_view id) const;
    std::vector<std::string> project_terminal_ids(std::string_view project_id) const;
    std::expected<void, TerminalError> set_pending_image(std::string_view id, std::string bytes);
    // Rows and columns of 0 are refused (Resize).
    std::expected<void, TerminalError> resize(std::string_view id, std::uint16_t rows, std::uint16_t cols);
    // Appends a submitted text to an agent terminal's user messages.
    void record_user_message(std::string_view id, std::string text);

    // When the last WebSocket client left each terminal.
    void note_client_attached(std::string_view id);
    void note_client_detached(std::string_view id);
    // Kills the agent-CLI terminals whose last client left more than `max_idle`
    // ago and forgets them (the periodic idle clean-up). Answers the ids it
    // ended, in order, so that their session tab records can be removed.
    Task<std::vector<std::string>> cleanup_idle_cli_terminals(std::chrono::steady_clock::duration max_idle);

private:
    struct IoThread;
    struct ActivePumps;

    std::expected<Launched, TerminalError> launch(LaunchSpec spec);
    std::expected<std::string, TerminalError> start_plain_terminal(std::string id, std::string project_id,
                                                                   LaunchSpec spec);
    void start_pump(const Terminal& record, platform::PtyReader reader);
    void start_watch(const Terminal& record);
    Task<void> end_run(const TerminalRun& run);

    ManagerOptions options_;
    std::unique_ptr<IoThread> io_;
    std::shared_ptr<ActivePumps> pumps_;
    std::shared_ptr<TerminalMap> terminals_ = std::make_shared<TerminalMap>();
    mutable std::mutex activity_mutex_;
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> last_activity_;
};

}  // namespace kestrova::terminal
