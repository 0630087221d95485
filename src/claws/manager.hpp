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
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "claws/claw_error.hpp"
#include "claws/runtime.hpp"
#include "claws/telegram_seam.hpp"
#include "claws/turn_tracker.hpp"
#include "settings/agent.hpp"
#include "settings/claw.hpp"
#include "util/async_mutex.hpp"
#include "util/awaitable.hpp"

namespace kestrova::acp_manager {
class AcpManager;
}
namespace kestrova::settings {
class SettingsHandle;
}
namespace kestrova::cron {
class Scheduler;
}

namespace kestrova::claws {

struct ClawOptions {
    // How often an idle request loop looks at its queue.
    std::chrono::milliseconds poll_interval{100};
    std::chrono::milliseconds keep_alive_delay{5000};
    // Crashes older than this are forgotten; the fourth within it is fatal.
    std::chrono::seconds crash_window{300};
    // The agent history folder; unset: the one of the configuration folder.
    std::optional<std::filesystem::path> agent_history_dir;
};

inline constexpr std::uint32_t restart_attempts = 3;

using ClawListing = std::vector<std::pair<settings::ClawDefinition, std::optional<ClawStatus>>>;

// The one owner of everything live about claws: their runtime records, their
// request loops and their agent connections ("claw:<id>" sessions). The
// definitions stay in the settings document and are read afresh every time.
//
// Locks: `runtimes_mutex_` is a plain lock held for a lookup or a few field
// changes, never across a wait, so it never nests with the settings lock.
// Start, stop and the keep-alive restart of one claw are serialised by that
// claw's lifecycle lock.
class ClawManager : public std::enable_shared_from_this<ClawManager> {
public:
    ClawManager(asio::any_io_executor executor, std::shared_ptr<acp_manager::AcpManager> acp,
                std::shared_ptr<settings::SettingsHandle> settings, std::shared_ptr<cron::Scheduler> scheduler,
                std::shared_ptr<TelegramSeam> telegram, ClawOptions options);
    ClawManager(const ClawManager&) = delete;
    ClawManager& operator=(const ClawManager&) = delete;

    Task<ClawListing> list_claws();
    std::optional<ClawStatus> get_status(std::string_view claw_id) const;
    std::optional<std::vector<QueuedRequest>> get_queue(std::string_view claw_id) const;
    // The count of the claw's open permission questions, never below zero;
    // nothing for a claw without runtime state.
    void change_pending_permissions(std::string_view claw_id, int delta);
    Task<std::expected<settings::ClawDefinition, ClawError>> get_definition(std::string claw_id);
    Task<std::expected<std::filesystem::path, ClawError>> project_path(std::string project_id);
    Task<std::expected<settings::AgentEntry, ClawError>> find_agent(std::string agent_id);

    Task<std::expected<void, ClawError>> start_claw(std::string claw_id);
    Task<void> stop_claw(std::string claw_id);
    Task<std::expected<void, ClawError>> restart_claw(std::string claw_id);
    // Starts every claw that is enabled and auto-started, concurrently, and
    // waits for all of them.
    Task<void> start_all_auto_start();

    // Starts the job scheduler, then makes the jobs of the claws that already run.
    Task<void> start_scheduler();
    // Replaces the claw's scheduler jobs: one per enabled schedule with a text
    // while the claw runs and its definition is enabled, none otherwise.
    Task<void> rebuild_cron_jobs(std::string claw_id);
    // The ids of the claw's scheduler jobs, in the order of its schedules.
    std::vector<std::string> cron_job_ids(std::string_view claw_id) const;
    // Queues one request per prompt, next to each other, without waiting;
    // false when the claw does not run.
    bool queue_prompts(const std::string& claw_id, const std::vector<std::string>& prompts, const std::string& source);

    // After a stored change: a running claw's Telegram bridge is started when
    // the claw has Telegram on and a token, else stopped; then its jobs are rebuilt.
    Task<void> apply_stored_change(std::string claw_id);

    // Runs a schedule now: queues its non-blank prompts as "manual:<schedule id>"
    // without waiting, and answers how many.
    std::expected<std::size_t, ClawError> trigger_schedule(const std::string& claw_id, const std::string& schedule_id,
                                                           const std::vector<std::string>& prompts);

    // Queues a request and waits for its answer.
    Task<std::expected<ClawResponse, ClawError>> trigger_claw(std::string claw_id, std::string payload,
                                                              std::string source);
    // A turn run from the browser in the claw's session, written to its history.
    Task<void> record_attached_turn(std::string claw_id, std::string payload, std::string response, bool success,
                                    std::uint64_t duration_ms);
    // The same, started as a task of its own.
    void record_attached_turn_detached(std::string claw_id, AttachedTurn turn);
    // Writes the history record when the claw's `saveHistory` is on; failures are logged.
    Task<void> save_history(std::string claw_id, ClawRequest request, ClawResponse response);

private:
    enum class ExchangeEnd { answered, aborted };

    std::shared_ptr<util::AsyncMutex> lifecycle_lock(const std::string& claw_id);
    Task<std::expected<void, ClawError>> start_locked(const std::string& claw_id);
    Task<void> stop_locked(const std::string& claw_id);
    Task<void> delete_agent_history(const std::string& session_id);
    Task<void> send_model(const std::string& session_id, const std::optional<std::string>& model_id);
    Task<void> rebuild_locked(const std::string& claw_id);
    static Task<void> fire_schedule(std::weak_ptr<ClawManager> manager, std::string claw_id, std::string schedule_id,
                                    std::vector<std::string> prompts);

    // `self` keeps the manager alive until the loop has ended, which may be after a stop has answered.
    Task<void> loop_task(std::shared_ptr<ClawManager> self, std::string claw_id, std::uint64_t generation);
    // Ends at a queue check that finds the loop superseded or the claw not
    // running, or after a crash; true when a crash ended it.
    Task<bool> process_loop(const std::string& claw_id, std::uint64_t generation);
    Task<void> keep_alive_restart(const std::string& claw_id, std::uint64_t generation);
    Task<std::expected<std::string, ClawError>> process_request(const std::string& claw_id, const std::string& prompt,
                                                                const std::string& permission_mode);
    Task<std::expected<void, ClawError>> renew_connection(const std::string& claw_id);
    Task<std::string> compose_prompt(const std::string& claw_id, const std::string& payload);
    Task<void> handle_crash(const std::string& claw_id);
    void set_boot_skill_loaded(const std::string& claw_id, bool loaded);

    asio::any_io_executor executor_;
    std::shared_ptr<acp_manager::AcpManager> acp_;
    std::shared_ptr<settings::SettingsHandle> settings_;
    std::shared_ptr<cron::Scheduler> scheduler_;
    std::shared_ptr<TelegramSeam> telegram_;
    ClawOptions options_;

    mutable std::mutex cron_jobs_mutex_;
    std::unordered_map<std::string, std::vector<std::string>> cron_jobs_;

    mutable std::mutex runtimes_mutex_;
    std::unordered_map<std::string, ClawRuntime> runtimes_;
    std::mutex lifecycle_mutex_;
    std::unordered_map<std::string, std::shared_ptr<util::AsyncMutex>> lifecycle_locks_;
};

// Start-up: starts the job scheduler, makes the jobs of running claws, then
// starts the enabled claws marked for automatic start.
Task<void> claw_scheduler_task(std::shared_ptr<ClawManager> manager);

}  // namespace kestrova::claws
