/*
 * Runs a child process and collects its two output streams while racing a time limit.
 * run_captured() starts the child and moves the work to a strand; capture() then runs both drains
 * and the wait for the exit against a timer. Winning that race leads to the exit status, while a
 * timeout, a failed wait or a cancellation first ends the process group. The blocking variant
 * drives the same coroutine on a private event loop.
 */
#include "platform/run_captured.hpp"

#include <algorithm>
#include <array>
#include <csignal>
#include <exception>
#include <optional>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "platform/async_pipe.hpp"
#include "util/blocking_pool.hpp"
#include "util/own_strand.hpp"

namespace kestrova::platform {

namespace {

using std::chrono::milliseconds;

// Reads to the end; keeps the first `cap` bytes.
Task<void> drain(AsyncPipe& pipe, std::string& kept, bool& truncated, std::size_t cap) {
    std::array<char, 16384> chunk;
    for (;;) {
        auto got = co_await pipe.read_some(chunk);
        // A read error ends the stream just as the end of the output does, so what was kept until
        // then still counts.
        if (!got || *got == 0) co_return;
        // The inner min keeps the subtraction from wrapping. With a cap of 10, 8 bytes kept and 5
        // read, room is 2: two bytes are appended and `truncated` is set. Later reads find no room
        // but still empty the pipe.
        std::size_t room = cap - std::min(cap, kept.size());
        kept.append(chunk.data(), std::min(room, *got));
        if (*got > room) truncated = true;
    }
}

Task<std::expected<CapturedRun, ProcessError>> capture(Process& process, milliseconds timeout, std::size_t cap,
                                                       milliseconds kill_grace) {
    using namespace asio::experimental::awaitable_operators;
    auto executor = co_await asio::this_coro::executor;
    AsyncPipe out(executor, std::move(process.stdout_pipe()));
    AsyncPipe err(executor, std::move(process.stderr_pipe()));
    CapturedRun run;
    asio::steady_timer timer(executor, timeout);

    bool ran_to_end = false;
    std::optional<ProcessError> failure;
    try {
        // `&&` needs both drains and the exit, and `||` cancels the side that loses. The drains
        // yield no value, so index 0 holds the result of exited() itself. as_tuple turns a
        // cancelled timer into a value instead of an exception.
        auto first = co_await ((drain(out, run.stdout_text, run.stdout_truncated, cap) &&
                                drain(err, run.stderr_text, run.stderr_truncated, cap) && process.exited()) ||
                               timer.async_wait(asio::as_tuple(asio::use_awaitable)));
        if (first.index() == 0) {
            auto& exited = std::get<0>(first);
            ran_to_end = exited.has_value();
            if (!exited) failure = exited.error();
        }
    } catch (const boost::system::system_error&) {
        // cancelled before the race began
    }
    // A cancelled timer also finishes the race with index 1, just like the time limit, so the
    // coroutine's own state has to tell them apart.
    bool cancelled = (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none;

    // A run that finished but was cancelled as well skips this branch and is answered as
    // cancelled.
    if (ran_to_end && !cancelled) {
        auto status = co_await process.wait();  // has exited: reaps at once
        if (!status) co_return std::unexpected(status.error());
        run.status = *status;
        co_return run;
    }
    // The child must be gone before the answer, whatever went wrong.
    co_await util::run_blocking([&]() noexcept { process.terminate_group(kill_grace); });
    if (cancelled) co_return std::unexpected(ProcessError::cancelled());
    if (failure) co_return std::unexpected(*failure);
    // The texts need no copying here: the drains appended straight to `run`, so it holds whatever
    // arrived before the limit.
    run.timed_out = true;
    // Only a child reaped behind our back has no status; it was being killed.
    run.status = process.status().value_or(ExitStatus::signalled(SIGKILL));
    co_return run;
}

}  // namespace

Task<std::expected<CapturedRun, ProcessError>> run_captured(ProcessSpec spec, milliseconds timeout,
                                                            std::size_t output_cap, milliseconds kill_grace) {
    // Set before spawn(), because capture() takes both output pipes out of the Process.
    spec.std_in = Stdio::null();
    spec.std_out = Stdio::pipe();
    spec.std_err = Stdio::pipe();
    auto process = spawn(spec);
    if (!process) co_return std::unexpected(process.error());
    // On a strand of its own: the timer race cancels operations, which asio
    // requires to happen on the executor that runs them.
    try {
        co_return co_await util::on_own_strand(capture(*process, timeout, output_cap, kill_grace));
    } catch (const boost::system::system_error&) {
        // Cancelled before the capture began; the Process destructor ends the group.
        co_return std::unexpected(ProcessError::cancelled());
    }
}

std::expected<CapturedRun, ProcessError> run_captured_blocking(ProcessSpec spec, milliseconds timeout,
                                                               std::size_t output_cap, milliseconds kill_grace) {
    asio::io_context context;
    std::optional<std::expected<CapturedRun, ProcessError>> result;
    std::exception_ptr failure;
    asio::co_spawn(context, run_captured(std::move(spec), timeout, output_cap, kill_grace),
                   [&](std::exception_ptr error, std::expected<CapturedRun, ProcessError> outcome) {
        failure = error;
        result = std::move(outcome);
    });
    // co_spawn only queues the coroutine. It runs inside this call, which returns after the
    // handler has filled `failure` and `result`, so capturing these locals by reference holds.
    context.run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
}

}  // namespace kestrova::platform
