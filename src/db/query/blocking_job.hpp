#pragma once

// Blocking client-library work that a query's cancellation can abandon.

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <variant>

#include "util/awaitable.hpp"
#include "util/blocking_pool.hpp"
#include "util/cancellation_token.hpp"
#include "util/oneshot.hpp"
#include "util/own_strand.hpp"

namespace kestrova::db::query {

namespace detail {

template <typename R>
Task<std::optional<R>> first_of(typename util::OneShot<R>::Receiver receiver, util::CancellationToken token) {
    using namespace asio::experimental::awaitable_operators;
    auto outcome = co_await (receiver.wait() || token.cancelled());
    if (outcome.index() != 0) co_return std::nullopt;
    auto value = std::move(std::get<0>(outcome));
    if (!value) co_return std::nullopt;
    co_return std::move(*value);
}

}  // namespace detail

// Runs `job(stop_token)` on the blocking pool and answers its result, or
// nullopt once `token` is cancelled first. The job is then asked to stop
// through its stop token and left to finish unobserved, so it must own
// everything it uses.
template <typename F, typename R = std::invoke_result_t<F&, std::stop_token>>
Task<std::optional<R>> run_cancellable(F job, util::CancellationToken token) {
    if (token.is_cancelled()) co_return std::nullopt;
    auto [sender, receiver] = util::OneShot<R>::create();
    auto stop = std::make_shared<std::stop_source>();
    util::BlockingPool::shared().submit(
        [job = std::move(job), sender = std::move(sender), stop_token = stop->get_token()]() mutable noexcept {
        sender.send(job(stop_token));
    });
    auto result = co_await util::on_own_strand(detail::first_of<R>(std::move(receiver), token));
    if (!result) stop->request_stop();
    co_return result;
}

}  // namespace kestrova::db::query
