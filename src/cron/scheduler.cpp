/*
 * Keeps a map of jobs and runs one coroutine loop per job, which sleeps until the next matching
 * time, spawns the body and repeats. The mutex guards the map and the started flag, while a job's
 * timer is waited on and cancelled on that job's own strand. Removal and destruction reach a loop
 * through an atomic flag and a posted cancel.
 */
#include "cron/scheduler.hpp"

#include <atomic>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/system_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/uuid.hpp"

namespace kestrova::cron {

struct Scheduler::Job {
    Job(asio::any_io_executor executor, Schedule schedule, Body body)
        : strand(asio::make_strand(executor)), timer(strand), schedule(schedule), body(std::move(body)) {}
    // Declared before the timer, which is built from it: members are initialised in this order.
    asio::strand<asio::any_io_executor> strand;
    asio::system_timer timer;  // used on the strand only
    Schedule schedule;
    Body body;
    std::atomic<bool> removed = false;
};

Scheduler::Scheduler(asio::any_io_executor executor) : executor_(std::move(executor)) {}

// The loops hold their own shared_ptr to the job and touch no scheduler member, so they can end
// after the scheduler is gone.
Scheduler::~Scheduler() {
    std::lock_guard lock(mutex_);
    for (auto& [id, job] : jobs_) {
        job->removed = true;
        asio::post(job->strand, [job] { job->timer.cancel(); });
    }
}

void Scheduler::start() {
    std::lock_guard lock(mutex_);
    if (started_) return;
    started_ = true;
    for (auto& [id, job] : jobs_) launch(job);
}

std::expected<std::string, CronError> Scheduler::add(std::string_view text, Body body) {
    auto schedule = parse_claw_cron(text);
    if (!schedule) return std::unexpected(schedule.error());
    auto job = std::make_shared<Job>(executor_, *schedule, std::move(body));
    std::string id = util::uuid_v4();
    std::lock_guard lock(mutex_);
    jobs_.emplace(id, job);
    if (started_) launch(job);
    return id;
}

bool Scheduler::remove(const std::string& id) {
    std::shared_ptr<Job> job;
    {
        std::lock_guard lock(mutex_);
        auto it = jobs_.find(id);
        if (it == jobs_.end()) return false;
        job = std::move(it->second);
        jobs_.erase(it);
    }
    // Set before the cancel is posted: if the cancel runs while no wait is pending, the loop still
    // sees the flag before it waits.
    job->removed = true;
    asio::post(job->strand, [job] { job->timer.cancel(); });
    return true;
}

std::size_t Scheduler::job_count() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

void Scheduler::launch(const std::shared_ptr<Job>& job) { asio::co_spawn(job->strand, run(job), asio::detached); }

Task<void> Scheduler::run(std::shared_ptr<Job> job) {
    auto executor = co_await asio::this_coro::executor;
    auto after = std::chrono::system_clock::now();
    while (!job->removed) {
        auto next = next_fire(job->schedule, after);
        if (!next) co_return;
        job->timer.expires_at(*next);
        auto [ec] = co_await job->timer.async_wait(asio::as_tuple(asio::use_awaitable));
        if (job->removed) co_return;
        // A wake-up before the time (a clock set back) waits again.
        if (ec || std::chrono::system_clock::now() < *next) continue;
        asio::co_spawn(executor, job->body(), asio::detached);
        // Counting on from the planned time keeps a late wake-up from skipping any: a job due each
        // minute and held up for three fires once for each.
        after = *next;
    }
}

}  // namespace kestrova::cron
