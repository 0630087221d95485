#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "util/awaitable.hpp"

namespace kestrova::util {

// Threads for work that blocks: file-system calls, child-process waits,
// password hashing, system sampling. The pool starts a thread whenever a job
// arrives and no idle thread is free, up to `max_threads`; beyond that jobs
// queue in order. A thread idle for `idle_timeout` ends. Long jobs therefore
// never hold up short ones while the cap is not reached. If not even one
// thread can be started, the job could never run, and the process stops with
// "OS can't spawn worker thread: " and the error. Destroying a pool lets queued
// and running jobs finish and waits for its threads; the process-wide pool is
// never destroyed, so jobs still running at exit do not hold the exit up.
class BlockingPool {
public:
    struct Options {
        std::size_t max_threads = 512;
        std::chrono::milliseconds idle_timeout = std::chrono::seconds(10);
    };

    explicit BlockingPool(Options options);
    BlockingPool() : BlockingPool(Options{}) {}
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;
    ~BlockingPool();

    // The job must not throw (it runs where nobody could catch).
    void submit(std::move_only_function<void() noexcept> job);

    std::size_t thread_count() const;
    std::size_t idle_count() const;

    // The process-wide pool used by run_blocking.
    static BlockingPool& shared();

private:
    struct State;
    static bool start_worker(const std::shared_ptr<State>& state, std::string& error);
    static void worker_loop(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};

namespace detail {
// Runs `job` on `pool` and resumes the awaiting coroutine on its own executor.
Task<void> run_on_pool(BlockingPool& pool, std::move_only_function<void() noexcept> job);
}  // namespace detail

// Runs `f` on a blocking pool and resumes the caller on its own executor with
// f's result. `f` must be noexcept: failures come back as values (for example
// std::expected), never as exceptions. The job cannot be interrupted, so the
// wait is not cancellable; a job that may take long bounds itself. A job still
// running when the caller's context ends finishes unobserved: the caller is
// never resumed and nothing of that context is touched.
template <typename F>
requires std::is_nothrow_invocable_v<F&> Task<std::invoke_result_t<F&>> run_blocking(BlockingPool& pool, F f) {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
        co_await detail::run_on_pool(pool, [&f]() noexcept { f(); });
    } else {
        std::optional<R> result;
        co_await detail::run_on_pool(pool, [&]() noexcept { result.emplace(f()); });
        co_return std::move(*result);
    }
}

template <typename F>
requires std::is_nothrow_invocable_v<F&> Task<std::invoke_result_t<F&>> run_blocking(F f) {
    return run_blocking(BlockingPool::shared(), std::move(f));
}

}  // namespace kestrova::util
