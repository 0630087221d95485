#pragma once

#include <chrono>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/awaitable.hpp"
#include "util/own_strand.hpp"

namespace kestrova::util {

namespace detail {

template <typename T>
using TimedResult = std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>>;

template <typename T>
Task<TimedResult<T>> race_timer(Task<T> task, std::chrono::steady_clock::duration limit) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto outcome = co_await (std::move(task) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (outcome.index() != 0) co_return std::nullopt;
    if constexpr (std::is_void_v<T>)
        co_return std::monostate{};
    else
        co_return std::move(std::get<0>(outcome));
}

}  // namespace detail

// Awaits `task` for at most `limit`. The answer is the task's result, or
// nullopt when the time ran out first; the task is then cancelled through its
// cancellation slot (the waits of util/ give up without consuming anything).
// The race runs on a strand of its own, because asio's per-operation
// cancellation must not run concurrently with the cancelled operation's
// completion.
template <typename T>
requires(!std::is_void_v<T>) Task<std::optional<T>> with_timeout(Task<T> task,
                                                                 std::chrono::steady_clock::duration limit) {
    co_return co_await on_own_strand(detail::race_timer(std::move(task), limit));
}

// For a task without a result: true when it finished in time.
inline Task<bool> with_timeout(Task<void> task, std::chrono::steady_clock::duration limit) {
    auto done = co_await on_own_strand(detail::race_timer(std::move(task), limit));
    co_return done.has_value();
}

}  // namespace kestrova::util
