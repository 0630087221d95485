/*
 * Keeps job records and moves them through their states. create_job registers a pending record,
 * mark_running and finish_job advance it, and cancel_job may end it from another task in between.
 * The registry's mutex covers only the map, and each record has its own asynchronous lock. The two
 * are not held together: list_jobs first copies the job pointers and then awaits one record after
 * another.
 */
#include "db/jobs/job.hpp"

#include <chrono>

#include "record/engine.hpp"
#include "util/uuid.hpp"

KESTROVA_RECORD_WRITER(kestrova::db::jobs::JobInfo)

namespace kestrova::db::jobs {

std::string serialize(const JobInfo& info) { return record::to_json_text(info); }

std::int64_t unix_seconds_now() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

void CancelHandle::set_hook(std::function<void()> hook) {
    std::lock_guard lock(hook_mutex_);
    hook_ = std::move(hook);
}

void CancelHandle::cancel() {
    cancelled_.store(true);
    std::function<void()> hook;
    {
        std::lock_guard lock(hook_mutex_);
        // The hook is taken out under the mutex but run after its release, so a hook that calls
        // set_hook cannot deadlock. A second cancel finds no hook to run. One installed after this
        // point is not run by this call, so its installer has to check cancelled() as well.
        hook = std::exchange(hook_, nullptr);
    }
    if (hook) hook();
}

Task<Job::Locked> Job::lock() {
    auto guard = co_await mutex_.lock();
    co_return Locked(std::move(guard), &info_);
}

Task<JobInfo> Job::snapshot() {
    auto locked = co_await lock();
    co_return *locked;
}

void JobRegistry::insert(std::string id, std::shared_ptr<Job> job) {
    std::lock_guard lock(mutex_);
    jobs_.insert_or_assign(std::move(id), std::move(job));
}

std::shared_ptr<Job> JobRegistry::find(std::string_view id) const {
    std::lock_guard lock(mutex_);
    auto it = jobs_.find(std::string(id));
    return it == jobs_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Job>> JobRegistry::all() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Job>> out;
    out.reserve(jobs_.size());
    for (const auto& [id, job] : jobs_) out.push_back(job);
    return out;
}

CreatedJob create_job(JobRegistry& registry, JobKind kind, std::optional<std::string> connection_id) {
    JobInfo info;
    info.jobId = util::uuid_v4();
    info.kind = kind;
    info.startedAt = unix_seconds_now();
    info.connectionId = std::move(connection_id);
    auto id = info.jobId;
    auto job = std::make_shared<Job>(std::move(info));
    registry.insert(id, job);
    return {std::move(id), std::move(job)};
}

std::shared_ptr<Job> get_job(const JobRegistry& registry, std::string_view id) { return registry.find(id); }

Task<std::vector<JobInfo>> list_jobs(const JobRegistry& registry) {
    std::vector<JobInfo> out;
    for (const auto& job : registry.all()) out.push_back(co_await job->snapshot());
    co_return out;
}

Task<bool> cancel_job(const JobRegistry& registry, std::string_view id) {
    auto job = registry.find(id);
    if (!job) co_return false;
    // Fired before the record is locked, so the running work hears of it without waiting for that
    // lock. If finish_job got the lock first, the record is final and stays as it is.
    job->cancel_handle()->cancel();
    auto info = co_await job->lock();
    if (!is_final(info->status)) {
        info->status = JobStatus::cancelled;
        info->finishedAt = unix_seconds_now();
        job->publish(*info);
    }
    co_return true;
}

Task<void> finish_job(Job& job, std::expected<std::string, DbError> outcome) {
    auto info = co_await job.lock();
    // cancel_job has already set the finish time and published the record.
    if (info->status == JobStatus::cancelled) co_return;
    info->finishedAt = unix_seconds_now();
    if (outcome) {
        info->status = JobStatus::succeeded;
        info->progress = 1.0f;
        if (!outcome->empty()) info->outputPath = std::move(*outcome);
    } else {
        info->status = JobStatus::failed;
        info->error = outcome.error().display();
    }
    // Copied under the lock and sent after its release, so the broadcast does not hold up other
    // users of the record.
    JobInfo copy = *info;
    info.unlock();
    job.publish(std::move(copy));
}

Task<void> mark_running(Job& job) {
    auto info = co_await job.lock();
    // Nothing is published for this change; a later snapshot shows it.
    info->status = JobStatus::running;
}

}  // namespace kestrova::db::jobs
