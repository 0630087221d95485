/*
 * Runs a detached coroutine that reads a terminal's output events and feeds their text to an
 * activity parser. The parser calls back with the records it finds, and the callback stores and
 * then broadcasts them.
 */
#include "terminal/activity_task.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace kestrova::terminal {

namespace {

// The parameters are taken by value because the coroutine outlives the call that starts it; the
// parser's callback refers to them in the coroutine's frame.
Task<void> follow_output(util::Broadcast<TerminalEvent>::Receiver output, util::Broadcast<TerminalActivity> activity_tx,
                         std::shared_ptr<ActivityLog> activity_log) {
    acp::ActivityParser parser([&](TerminalActivity record) {
        // Pushes a copy, since the record is moved into the broadcast next.
        activity_log->push(record);
        activity_tx.send(std::move(record));
    });
    for (;;) {
        auto item = co_await output.recv();
        if (!item) {
            // Falling behind loses some events but does not end the task; any other receive error
            // does.
            if (item.error().kind == util::RecvError::Kind::lagged) continue;
            co_return;
        }
        if (auto* out = std::get_if<TerminalEvent::Output>(&item->value)) parser.feed(out->text);
        if (std::holds_alternative<TerminalEvent::Exit>(item->value)) co_return;
    }
}

}  // namespace

void start_activity_task(asio::any_io_executor executor, util::Broadcast<TerminalEvent>::Receiver output,
                         util::Broadcast<TerminalActivity> activity_tx, std::shared_ptr<ActivityLog> activity_log) {
    asio::co_spawn(executor, follow_output(std::move(output), std::move(activity_tx), std::move(activity_log)),
                   asio::detached);
}

}  // namespace kestrova::terminal
