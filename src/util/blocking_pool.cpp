#include "util/blocking_pool.hpp"

#include <pthread.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution_context.hpp>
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

namespace {

// Whether hand-backs may still reach one execution context: closed when the
// context shuts down, which happens before any of its services is destroyed.
// A hand-back is posted under the lock, so the context cannot go while one is
// on its way.
class HandBackGate final : public asio::execution_context::service {
public:
    struct State {
        std::mutex mutex;
        bool open = true;
    };

    static asio::execution_context::id id;

    explicit HandBackGate(asio::execution_context& context) : service(context) {}

    std::shared_ptr<State> state() const { return state_; }

private:
    void shutdown() override {
        std::lock_guard lock(state_->mutex);
        state_->open = false;
    }

    const std::shared_ptr<State> state_ = std::make_shared<State>();
};

asio::execution_context::id HandBackGate::id;

// The caller's handler and the work it keeps its context busy with.
template <typename Handler, typename Work>
struct HandBack {
    Handler handler;
    Work work;
};

// Hand-backs whose context shut down while their job ran. Destroying one
// would release executors of that context, so they are kept, never to run,
// until the process ends; only a job still running at a context's end leaves
// one here.
void abandon(std::shared_ptr<void> hand_back) {
    struct Abandoned {
        std::mutex mutex;
        std::vector<std::shared_ptr<void>> hand_backs;
    };
    static auto* abandoned = new Abandoned;
    std::lock_guard lock(abandoned->mutex);
    abandoned->hand_backs.push_back(std::move(hand_back));
}

}  // namespace

namespace detail {

Task<void> run_on_pool(BlockingPool& pool, std::move_only_function<void() noexcept> job) {
    auto initiate = [&](auto handler) {
        auto work = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        auto& context = asio::query(asio::get_associated_executor(handler), asio::execution::context);
        auto gate = asio::use_service<HandBackGate>(context).state();
        using Back = HandBack<decltype(handler), decltype(work)>;
        auto hand_back = std::make_shared<Back>(Back{std::move(handler), std::move(work)});
        pool.submit(
            [job = std::move(job), hand_back = std::move(hand_back), gate = std::move(gate)]() mutable noexcept {
            job();
            job = nullptr;
            std::lock_guard lock(gate->mutex);
            if (!gate->open) {
                abandon(std::move(hand_back));
                return;
            }
            // This thread's executor copies go before the lock does, so the
            // context may end as soon as the handler has run.
            auto ex = asio::get_associated_executor(hand_back->handler);
            asio::post(ex, [hand_back = std::move(hand_back)]() mutable { std::move(hand_back->handler)(); });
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
