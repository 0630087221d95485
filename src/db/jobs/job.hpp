#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/error.hpp"
#include "record/schema.hpp"
#include "util/async_mutex.hpp"
#include "util/awaitable.hpp"
#include "util/broadcast.hpp"

// Long-running database work (backups, restores, client-tool installs) as
// jobs in a process-wide registry that lives in memory only. Routes answer a
// job's id at once and hand the work to a task; watchers follow a job through
// the broadcast of its record's changes.
namespace kestrova::db::jobs {

enum class JobKind { backup, restore, install_tool };
enum class JobStatus { pending, running, succeeded, failed, cancelled };

inline bool is_final(JobStatus status) {
    return status == JobStatus::succeeded || status == JobStatus::failed || status == JobStatus::cancelled;
}

// The public record of one job; every key is always written.
struct JobInfo {
    std::string jobId;
    JobKind kind = JobKind::backup;
    JobStatus status = JobStatus::pending;
    float progress = 0.0f;
    std::optional<std::uint64_t> bytesTotal;
    std::uint64_t bytesDone = 0;
    std::int64_t startedAt = 0;
    std::optional<std::int64_t> finishedAt;
    std::optional<std::string> error;
    std::optional<std::string> outputPath;
    std::optional<std::string> connectionId;
    std::optional<std::string> message;
    bool downloadable = false;
    std::optional<std::string> downloadFilename;
    // Never held in the registry: the job routes fill it in their copies.
    std::optional<bool> outputExists;
};

// The record's compact JSON text.
std::string serialize(const JobInfo& info);

// Whole seconds since the Unix epoch, now.
std::int64_t unix_seconds_now();

// A job's cancellation: a flag set once, and a hook the current wait for a
// child installs so that a cancellation reaches it at once.
class CancelHandle {
public:
    bool cancelled() const { return cancelled_.load(); }
    // Replaces the hook; an earlier one is dropped without running.
    void set_hook(std::function<void()> hook);
    // Sets the flag, then takes the hook out and runs it.
    void cancel();

private:
    std::atomic<bool> cancelled_ = false;
    std::mutex hook_mutex_;
    std::function<void()> hook_;  // guarded by hook_mutex_
};

// One registered job. The record is read and changed only under `lock`,
// which is never held across a child process, a file operation or the network.
class Job {
public:
    explicit Job(JobInfo info) : info_(std::move(info)) {}

    const std::shared_ptr<CancelHandle>& cancel_handle() const { return cancel_; }
    const util::Broadcast<JobInfo>& events() const { return events_; }

    // The record under the job's lock; changes through the guard's record.
    class Locked {
    public:
        JobInfo& operator*() const { return *info_; }
        JobInfo* operator->() const { return info_; }
        void unlock() { guard_.unlock(); }

    private:
        friend class Job;
        Locked(util::AsyncMutex::Guard guard, JobInfo* info) : guard_(std::move(guard)), info_(info) {}
        util::AsyncMutex::Guard guard_;
        JobInfo* info_;
    };
    Task<Locked> lock();
    // A copy of the record.
    Task<JobInfo> snapshot();
    // Sends a copy to the subscribers (none: dropped).
    void publish(JobInfo copy) const { events_.send(std::move(copy)); }

private:
    util::Broadcast<JobInfo> events_{64};
    std::shared_ptr<CancelHandle> cancel_ = std::make_shared<CancelHandle>();
    util::AsyncMutex mutex_;
    JobInfo info_;  // guarded by mutex_
};

// Every job since the server started; entries are never removed.
class JobRegistry {
public:
    void insert(std::string id, std::shared_ptr<Job> job);
    std::shared_ptr<Job> find(std::string_view id) const;
    std::vector<std::shared_ptr<Job>> all() const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<Job>> jobs_;  // guarded by mutex_
};

struct CreatedJob {
    std::string id;
    std::shared_ptr<Job> job;
};

// Registers a pending job with a new random id.
CreatedJob create_job(JobRegistry& registry, JobKind kind, std::optional<std::string> connection_id);
std::shared_ptr<Job> get_job(const JobRegistry& registry, std::string_view id);
// A copy of every record, one job's lock at a time.
Task<std::vector<JobInfo>> list_jobs(const JobRegistry& registry);
// False when no job has the id. An active job becomes cancelled (one copy sent);
// a final one is left as it is.
Task<bool> cancel_job(const JobRegistry& registry, std::string_view id);
// Records the outcome of a backup or restore: a text (the output path, empty
// for none) for success, an error for failure. A cancelled job stays cancelled
// and the outcome is dropped.
Task<void> finish_job(Job& job, std::expected<std::string, DbError> outcome);
// Sets the job running, as its creating route does just before it spawns the task.
Task<void> mark_running(Job& job);

}  // namespace kestrova::db::jobs

namespace kestrova::record {

template <>
struct EnumSchema<db::jobs::JobKind> {
    static constexpr std::array<std::string_view, 3> names = {"backup", "restore", "install-tool"};
};
template <>
struct EnumSchema<db::jobs::JobStatus> {
    static constexpr std::array<std::string_view, 5> names = {"pending", "running", "succeeded", "failed", "cancelled"};
};
template <>
struct Schema<db::jobs::JobInfo> {
    using J = db::jobs::JobInfo;
    static constexpr std::string_view type_name = "JobInfo";
    static constexpr auto fields = record::fields(
        field("jobId", &J::jobId), field("kind", &J::kind), field("status", &J::status),
        field("progress", &J::progress), field("bytesTotal", &J::bytesTotal), field("bytesDone", &J::bytesDone),
        field("startedAt", &J::startedAt), field("finishedAt", &J::finishedAt), field("error", &J::error),
        field("outputPath", &J::outputPath), field("connectionId", &J::connectionId), field("message", &J::message),
        field("downloadable", &J::downloadable), field("downloadFilename", &J::downloadFilename),
        field("outputExists", &J::outputExists));
};

}  // namespace kestrova::record
