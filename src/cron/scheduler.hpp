#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>

#include "cron/cron.hpp"
#include "util/awaitable.hpp"

namespace kestrova::cron {

// Fires jobs at the local times their claw schedule texts name. Jobs added
// before start() wait for it. Each firing runs the job's body as a task of
// its own; the body must return a task that does not read the body's
// captures (call a coroutine function with parameters).
class Scheduler {
public:
    using Body = std::function<Task<void>()>;

    explicit Scheduler(asio::any_io_executor executor);
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    void start();
    // The job's id (a UUID), or the text's refusal.
    std::expected<std::string, CronError> add(std::string_view text, Body body);
    // False when no job has the id.
    bool remove(const std::string& id);
    std::size_t job_count() const;

private:
    struct Job;
    static Task<void> run(std::shared_ptr<Job> job);
    void launch(const std::shared_ptr<Job>& job);

    asio::any_io_executor executor_;
    mutable std::mutex mutex_;
    bool started_ = false;
    std::unordered_map<std::string, std::shared_ptr<Job>> jobs_;
};

}  // namespace kestrova::cron
