/*
 * Turns stored schedules into cron jobs that put prompts into a claw's request queue. A rebuild
 * removes the claw's old jobs, then adds new ones if the claw is running and enabled. Rebuilds
 * hold the claw's lifecycle lock, while runtimes_mutex_ and cron_jobs_mutex_ are taken briefly and
 * never together. Prompts arrive through fire_schedule or trigger_schedule, and neither waits for
 * the agent's answer.
 */
#include "claws/log.hpp"
#include "claws/manager.hpp"
#include "cron/scheduler.hpp"
#include "util/unicode_text.hpp"
#include "util/uuid.hpp"

namespace kestrova::claws {

Task<void> ClawManager::start_scheduler() {
    scheduler_->start();
    // Ids are collected first because the rebuilds suspend and take runtimes_mutex_ themselves.
    std::vector<std::string> running;
    {
        std::lock_guard lock(runtimes_mutex_);
        for (const auto& [id, runtime] : runtimes_)
            if (is_running(runtime.status)) running.push_back(id);
    }
    for (auto& id : running) co_await rebuild_cron_jobs(id);
}

// Brings the bridge and the cron jobs in line with the stored definition. For a claw that is not
// running, the bridge is left alone and the rebuild just removes its jobs.
Task<void> ClawManager::apply_stored_change(std::string claw_id) {
    auto lock_of_claw = lifecycle_lock(claw_id);
    auto guard = co_await lock_of_claw->lock();
    if (!guard) co_return;
    bool running = false;
    {
        std::lock_guard lock(runtimes_mutex_);
        auto it = runtimes_.find(claw_id);
        running = it != runtimes_.end() && is_running(it->second.status);
    }
    if (running) {
        auto definition = co_await get_definition(claw_id);
        if (definition) {
            // An unset flag counts as off, and the flag without a non-empty token is not enough.
            bool wanted = definition->telegramEnabled.value_or(false) && definition->telegramBotToken &&
                          !definition->telegramBotToken->empty();
            if (wanted)
                co_await telegram_->start_bridge(claw_id);
            else
                co_await telegram_->stop_bridge(claw_id);
        }
    }
    // Not rebuild_cron_jobs, which would ask for the lifecycle lock already held here.
    co_await rebuild_locked(claw_id);
}

Task<void> ClawManager::rebuild_cron_jobs(std::string claw_id) {
    auto lock_of_claw = lifecycle_lock(claw_id);
    auto guard = co_await lock_of_claw->lock();
    if (!guard) co_return;
    co_await rebuild_locked(claw_id);
}

std::vector<std::string> ClawManager::cron_job_ids(std::string_view claw_id) const {
    std::lock_guard lock(cron_jobs_mutex_);
    auto it = cron_jobs_.find(std::string(claw_id));
    return it == cron_jobs_.end() ? std::vector<std::string>() : it->second;
}

// The caller must hold the lifecycle lock. Otherwise two rebuilds could interleave at the
// co_await, and the second would overwrite the first one's job ids, leaving jobs that no later
// rebuild could remove.
Task<void> ClawManager::rebuild_locked(const std::string& claw_id) {
    std::vector<std::string> old;
    {
        std::lock_guard lock(cron_jobs_mutex_);
        // Taking the entry out of the map means that the early returns below leave no stale ids
        // behind.
        if (auto node = cron_jobs_.extract(claw_id)) old = std::move(node.mapped());
    }
    for (const auto& job : old)
        if (!scheduler_->remove(job))
            log()->error("[claw] failed to remove job " + job + " for claw " + claw_id + ": no such job");
    {
        std::lock_guard lock(runtimes_mutex_);
        auto it = runtimes_.find(claw_id);
        if (it == runtimes_.end() || !is_running(it->second.status)) co_return;
    }
    auto definition = co_await get_definition(claw_id);
    if (!definition) {
        log()->error("[claw] rebuild_cron_jobs: " + definition.error().message());
        co_return;
    }
    if (!definition->enabled) co_return;
    std::vector<std::string> jobs;
    for (const auto& schedule : definition->schedules) {
        if (!schedule.enabled || schedule.cron.empty()) continue;
        // A weak pointer, so a scheduled job does not keep the manager alive.
        std::weak_ptr<ClawManager> self = weak_from_this();
        // The prompts are copied into the job; edits to a schedule take effect at the next
        // rebuild.
        auto body = [self, claw_id, schedule_id = schedule.id, prompts = schedule.prompts] {
            return fire_schedule(self, claw_id, schedule_id, prompts);
        };
        auto added = scheduler_->add(schedule.cron, std::move(body));
        // A schedule that cannot be added is logged and skipped; the others still get their jobs.
        if (!added) {
            log()->error("[claw] failed to create job for claw " + claw_id + " schedule " + schedule.id + ": " +
                         added.error().message());
            continue;
        }
        jobs.push_back(std::move(*added));
    }
    if (jobs.empty()) co_return;
    std::lock_guard lock(cron_jobs_mutex_);
    cron_jobs_[claw_id] = std::move(jobs);
}

// Queues all the prompts under one lock, so they stay next to each other in order. Returns false
// and queues nothing if the claw is not running.
bool ClawManager::queue_prompts(const std::string& claw_id, const std::vector<std::string>& prompts,
                                const std::string& source) {
    std::lock_guard lock(runtimes_mutex_);
    auto it = runtimes_.find(claw_id);
    if (it == runtimes_.end() || !is_running(it->second.status)) return false;
    for (const auto& prompt : prompts) {
        ClawRequest request;
        request.id = util::uuid_v4();
        request.source = source;
        request.payload = prompt;
        request.created_at = unix_millis_now();
        it->second.queue.push_back(std::move(request));
    }
    return true;
}

std::expected<std::size_t, ClawError> ClawManager::trigger_schedule(const std::string& claw_id,
                                                                    const std::string& schedule_id,
                                                                    const std::vector<std::string>& prompts) {
    std::lock_guard lock(runtimes_mutex_);
    auto it = runtimes_.find(claw_id);
    if (it == runtimes_.end()) return std::unexpected(ClawError{ClawError::Kind::not_found});
    if (!is_running(it->second.status)) return std::unexpected(ClawError{ClawError::Kind::not_running});
    std::size_t queued = 0;
    for (const auto& prompt : prompts) {
        // Blank prompts are skipped and not counted: "a", " " and "b" return 2. Trimming serves
        // only this test; the payload keeps its white space.
        if (text::trim_white_space(prompt).empty()) continue;
        ClawRequest request;
        request.id = util::uuid_v4();
        // This prefix keeps the result out of the cron report that process_loop sends for "cron:"
        // sources.
        request.source = "manual:" + schedule_id;
        request.payload = prompt;
        request.created_at = unix_millis_now();
        it->second.queue.push_back(std::move(request));
        ++queued;
    }
    return queued;
}

// Does nothing once the manager is gone. The result of queue_prompts is ignored, so a firing for a
// claw that is not running is dropped and not made up later.
Task<void> ClawManager::fire_schedule(std::weak_ptr<ClawManager> manager, std::string claw_id, std::string schedule_id,
                                      std::vector<std::string> prompts) {
    if (auto self = manager.lock()) self->queue_prompts(claw_id, prompts, "cron:" + schedule_id);
    co_return;
}

// start_scheduler rebuilds jobs just for claws running at that moment; the auto-start follows once
// it is done.
Task<void> claw_scheduler_task(std::shared_ptr<ClawManager> manager) {
    co_await manager->start_scheduler();
    co_await manager->start_all_auto_start();
}

}  // namespace kestrova::claws
