#pragma once

#include <cstddef>
#include <exception>
#include <future>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "util/awaitable.hpp"

namespace kestrova::test {

// An io_context run by `threads` threads for as long as the object lives, so a
// test can start coroutines on it and block on their results.
class IoThreads {
public:
    explicit IoThreads(std::size_t threads = 4);
    ~IoThreads();
    IoThreads(const IoThreads&) = delete;
    IoThreads& operator=(const IoThreads&) = delete;

    boost::asio::io_context& context() { return context_; }
    boost::asio::any_io_executor executor() { return context_.get_executor(); }

private:
    boost::asio::io_context context_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

namespace detail {
template <typename T>
struct TaskResult;
template <typename T>
struct TaskResult<Task<T>> {
    using type = T;
};
}  // namespace detail

// Starts the coroutine `make()` on `executor` and returns a future of its result
// (an exception thrown by the coroutine comes out of the future's get()). Taking
// the coroutine's maker keeps a lambda's captures alive for the whole run.
template <typename Executor, typename F, typename T = typename detail::TaskResult<std::invoke_result_t<F&>>::type>
std::future<T> spawn_future(const Executor& executor, F make) {
    std::promise<T> promise;
    auto future = promise.get_future();
    boost::asio::co_spawn(executor, std::move(make),
                          [promise = std::move(promise)](std::exception_ptr error, auto... value) mutable {
        if (error)
            promise.set_exception(error);
        else
            promise.set_value(std::move(value)...);
    });
    return future;
}

// Runs the coroutine `make()` to completion on a private single-threaded io_context.
template <typename F, typename T = typename detail::TaskResult<std::invoke_result_t<F&>>::type>
T run_task(F make) {
    boost::asio::io_context context;
    auto future = spawn_future(context.get_executor(), std::move(make));
    context.run();
    return future.get();
}

}  // namespace kestrova::test
