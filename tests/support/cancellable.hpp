#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "support/io_threads.hpp"

namespace kestrova::test {

// A coroutine started on its own strand with a cancellation signal bound to it.
// cancel() emits a terminal cancellation on that strand, after everything
// already queued there: a coroutine that went straight into a wait is waiting
// by then.
template <typename T>
class Cancellable {
public:
    template <typename F>
    Cancellable(boost::asio::any_io_executor executor, F make)
        : strand_(boost::asio::make_strand(executor)), signal_(std::make_shared<boost::asio::cancellation_signal>()) {
        std::promise<T> promise;
        future_ = promise.get_future();
        boost::asio::co_spawn(
            strand_, std::move(make),
            boost::asio::bind_cancellation_slot(signal_->slot(), [promise = std::move(promise), signal = signal_](
                                                                     std::exception_ptr error, auto... value) mutable {
                if (error)
                    promise.set_exception(error);
                else
                    promise.set_value(std::move(value)...);
            }));
    }

    void cancel() {
        boost::asio::post(strand_, [signal = signal_] { signal->emit(boost::asio::cancellation_type::terminal); });
    }

    boost::asio::strand<boost::asio::any_io_executor>& strand() { return strand_; }
    std::future<T>& future() { return future_; }
    T get() { return future_.get(); }

private:
    boost::asio::strand<boost::asio::any_io_executor> strand_;
    std::shared_ptr<boost::asio::cancellation_signal> signal_;
    std::future<T> future_;
};

template <typename F>
Cancellable(boost::asio::any_io_executor, F)
    -> Cancellable<typename detail::TaskResult<std::invoke_result_t<F&>>::type>;

// True when `future` became ready within `limit` (a generous bound that only a
// hang exceeds; tests never wait on a clock for an outcome).
template <typename T>
bool ready_within(std::future<T>& future, std::chrono::seconds limit = std::chrono::seconds(30)) {
    return future.wait_for(limit) == std::future_status::ready;
}

}  // namespace kestrova::test
