#pragma once

#include <memory>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/awaitable.hpp"

namespace kestrova::util {

namespace detail {

// The caller's cancellation, handed on to a task on another strand only while
// that task runs. Touched on that strand only.
struct StrandCancel {
    asio::cancellation_signal signal;
    bool finished = false;

    void emit(asio::cancellation_type type) {
        if (!finished) signal.emit(type);
    }
};

struct MarkFinished {
    StrandCancel& cancel;
    ~MarkFinished() { cancel.finished = true; }
};

template <typename T>
Task<T> finishing(Task<T> task, std::shared_ptr<StrandCancel> cancel) {
    MarkFinished mark{*cancel};
    co_return co_await std::move(task);
}

inline Task<void> finishing(Task<void> task, std::shared_ptr<StrandCancel> cancel) {
    MarkFinished mark{*cancel};
    co_await std::move(task);
}

struct ClearSlot {
    asio::cancellation_slot slot;
    ~ClearSlot() {
        if (slot.is_connected()) slot.clear();
    }
};

}  // namespace detail

// Runs `task` on a new strand of the caller's executor and awaits it; the
// caller's cancellation reaches the task. asio's own forwarding (co_spawn with
// use_awaitable) posts the cancellation to the strand with a pointer to a
// signal that is gone once the task has ended, so a cancellation racing the
// task's end read freed memory; here the signal lives as long as any posted
// cancellation and is not used after the task has finished.
template <typename T>
Task<T> on_own_strand(Task<T> task) {
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    auto cancel = std::make_shared<detail::StrandCancel>();
    auto state = co_await asio::this_coro::cancellation_state;
    detail::ClearSlot caller{state.slot()};
    if (caller.slot.is_connected())
        caller.slot.assign([cancel, strand](asio::cancellation_type type) {
            asio::dispatch(strand, [cancel, type] { cancel->emit(type); });
        });
    auto bound = asio::bind_cancellation_slot(cancel->signal.slot(), asio::use_awaitable);
    co_return co_await asio::co_spawn(strand, detail::finishing(std::move(task), cancel), bound);
}

}  // namespace kestrova::util
