/*
 * Ends connections, on request or after idling. destroy_connection takes the handle out of the
 * manager's maps and passes it to retire, which runs destroy_handle on a blocking thread;
 * cleanup_idle_connections does this for each idle session and then removes its saved records.
 * destroy_handle closes the command channel, ends the process group and then waits for the thread,
 * in that order.
 */
#include <vector>

#include "acp/permission.hpp"
#include "acp_manager/manager.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::acp_manager {

namespace {

// A save failure as the clean-up line shows it: (500, "text").
std::string save_error_form(const settings::SettingsError& error) {
    std::string out = "(" + std::to_string(error.status) + ", \"";
    // Quotes and backslashes are escaped, so the message `no "x"` with status 500 reads (500, "no
    // \"x\"").
    for (char c : error.message) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\")";
}

}  // namespace

// Blocks while the process group ends and then for up to `join_timeout`, so it must not run on an
// executor thread. A handle without sender, process or thread skips that step.
void destroy_handle(ConnectionHandle handle, const ManagerOptions& options) {
    const std::string pid = optional_pid(handle.pid);
    diagnostic(options, "[acp] destroy_handle start pid=" + pid);
    // Closed, not only dropped: a session WebSocket or a goal may still hold a
    // sender, and the connection (its thread, its relay) must end all the same.
    if (handle.cmd_tx) handle.cmd_tx->close();
    handle.cmd_tx.reset();
    diagnostic(options, "[acp] destroy_handle cmd_tx dropped pid=" + pid);
    if (handle.process) {
        handle.process->terminate_group(options.kill_grace);
        diagnostic(options, "[acp] destroy_handle SIGTERM sent pid=" + std::to_string(handle.process->pid()));
    }
    if (handle.thread) {
        // The wait is bounded, so a thread that hangs delays the teardown but cannot stop it.
        if (handle.thread->join_for(options.join_timeout)) {
            diagnostic(options, "[acp] destroy_handle thread joined ok pid=" + pid);
        } else {
            diagnostic(options,
                       "[acp] destroy_handle thread join TIMEOUT pid=" + pid + " \u2014 sending SIGKILL and detaching",
                       spdlog::level::warn);
            // Ends whatever of the group is still there; the thread finishes on its own.
            if (handle.process) handle.process->terminate_group(std::chrono::milliseconds(0));
        }
    }
    diagnostic(options, "[acp] destroy_handle done pid=" + pid);
}

// The three locks are taken one after another and never together, so no lock order arises here.
// The handle leaves the map before its teardown starts, so lookups no longer find a connection
// that is being ended.
Task<void> AcpManager::destroy_connection(std::string session_id) {
    log("[acp] destroy_connection start id=" + session_id);
    std::optional<ConnectionHandle> handle;
    {
        std::lock_guard lock(connections_mutex_);
        if (auto it = connections_.find(session_id); it != connections_.end()) {
            handle.emplace(std::move(it->second));
            connections_.erase(it);
        }
    }
    {
        std::lock_guard lock(activity_mutex_);
        last_activity_.erase(session_id);
    }
    {
        std::lock_guard lock(spawn_locks_mutex_);
        spawn_locks_.erase(session_id);
    }
    // Not an error: a repeated call for the same id finds nothing and just ends.
    if (!handle) {
        log("[acp] destroy_connection no handle found id=" + session_id);
    } else {
        log("[acp] destroy_connection found handle id=" + session_id + " pid=" + optional_pid(handle->pid));
        co_await retire(std::move(*handle));
        log("[acp] destroy_connection spawn_blocking done id=" + session_id);
    }
    log("[acp] destroy_connection done id=" + session_id);
}

Task<void> AcpManager::cleanup_idle_connections(Clock::duration max_idle) {
    const auto now = Clock::now();
    // The ids are collected first because destroy_connection locks `activity_mutex_` and erases
    // from `last_activity_`. Called inside the loop below, it would lock the mutex twice and
    // invalidate the iteration.
    std::vector<std::string> idle;
    {
        std::lock_guard lock(activity_mutex_);
        for (const auto& [id, since] : last_activity_) {
            // Claw sessions are never ended for idling here.
            if (acp::claw_id_of(id)) continue;
            // `now` is read before the lock, so an activity may carry a later time; it counts as
            // no idle time.
            auto elapsed = since > now ? Clock::duration::zero() : now - since;
            // Strictly longer: with a limit of 10 minutes, a session idle for exactly 10 stays.
            if (elapsed > max_idle) idle.push_back(id);
        }
    }
    for (const auto& id : idle) {
        log("[acp] cleanup_idle_connections destroying idle connection id=" + id);
        co_await destroy_connection(id);
        auto saved = co_await services_->remove_session_records(id);
        // A failed save is only logged: the connection is already gone, and the remaining idle
        // sessions still get their turn.
        if (!saved)
            log("[acp] Failed to persist settings after cleanup of " + id + ": " + save_error_form(saved.error()),
                spdlog::level::err);
    }
}

}  // namespace kestrova::acp_manager
