#include "util/blocking_pool.hpp"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/logger.hpp"

namespace kestrova::util {

struct BlockingPool::State {
    explicit State(Options options) : options(options) {}

    const Options options;
    mutable std::mutex mutex;
    std::condition_variable job_ready;
    std::condition_variable all_stopped;
    std::deque<std::move_only_function<void() noexcept>> jobs;
    std::size_t threads = 0;
    std::size_t idle = 0;
    bool stopping = false;
};

// Answers false when the system refuses a thread.
bool BlockingPool::start_worker(const std::shared_ptr<State>& state, std::string& error) {
    try {
        std::thread([state] {
            pthread_setname_np(pthread_self(), "blocking-pool");
            worker_loop(state);
        }).detach();
        return true;
    } catch (const std::system_error& e) {
        error = e.what();
        return false;
    }
}

void BlockingPool::worker_loop(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        if (!state->jobs.empty()) {
            auto job = std::move(state->jobs.front());
            state->jobs.pop_front();
            lock.unlock();
            job();
            job = nullptr;  // whatever the job holds goes before the next one starts
            lock.lock();
            continue;
        }
        if (state->stopping) break;
        ++state->idle;
        bool woken = state->job_ready.wait_for(lock, state->options.idle_timeout,
                                               [&] { return !state->jobs.empty() || state->stopping; });
        --state->idle;
        if (!woken) break;
    }
    if (--state->threads == 0) state->all_stopped.notify_all();
}

BlockingPool::BlockingPool(Options options) : state_(std::make_shared<State>(options)) {}

BlockingPool::~BlockingPool() {
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    state_->job_ready.notify_all();
    state_->all_stopped.wait(lock, [&] { return state_->threads == 0; });
}

void BlockingPool::submit(std::move_only_function<void() noexcept> job) {
    std::unique_lock lock(state_->mutex);
    state_->jobs.push_back(std::move(job));
    // Every queued job is matched with an idle thread, or gets a new one.
    if (state_->jobs.size() <= state_->idle) {
        state_->job_ready.notify_one();
        return;
    }
    if (state_->threads >= state_->options.max_threads) return;
    ++state_->threads;
    std::string error;
    if (start_worker(state_, error)) return;
    if (--state_->threads > 0) return;  // a running thread will take the job later
    logging::get("kestrova::util")->error("OS can't spawn worker thread: " + error);
    std::_Exit(101);
}

std::size_t BlockingPool::thread_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->threads;
}

std::size_t BlockingPool::idle_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->idle;
}

BlockingPool& BlockingPool::shared() {
    // Never destroyed: running jobs must not hold up the process's exit.
    alignas(BlockingPool) static unsigned char storage[sizeof(BlockingPool)];
    static BlockingPool* pool = ::new (storage) BlockingPool();
    return *pool;
}

namespace detail {

Task<void> run_on_pool(BlockingPool& pool, std::move_only_function<void() noexcept> job) {
    auto initiate = [&](auto handler) {
        auto work = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        pool.submit([job = std::move(job), handler = std::move(handler), work = std::move(work)]() mutable noexcept {
            job();
            job = nullptr;
            // Once the handler has run, the caller may end and take its
            // io_context with it, so this thread's copies of the caller's
            // executor (a strand's last release touches the context) must be
            // gone by then: the handler waits for them. The work guard travels
            // with the handler and is released on the caller's own thread.
            auto handed_over = std::make_shared<std::atomic_flag>();
            {
                auto ex = asio::get_associated_executor(handler);
                asio::post(ex, [handler = std::move(handler), work = std::move(work), handed_over]() mutable {
                    handed_over->wait(false);
                    std::move(handler)();
                });
            }
            handed_over->test_and_set();
            handed_over->notify_one();
        });
    };
    // The job runs whatever happens, so an earlier cancellation of the caller
    // must not make asio throw here instead of waiting for it.
    bool throw_if_cancelled = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(initiate, asio::use_awaitable);
    co_await asio::this_coro::throw_if_cancelled(throw_if_cancelled);
}

}  // namespace detail

}  // namespace kestrova::util
