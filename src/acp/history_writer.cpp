/*
 * Saves history snapshots in the background while limiting how often the disk is written. Senders
 * put whole snapshots into a bounded channel; a detached coroutine takes them out, lets newer ones
 * replace older ones during a window, and passes the last to `flush`, which writes on the blocking
 * pool.
 */
#include "acp/history_writer.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "acp/history_fill.hpp"
#include "util/blocking_pool.hpp"
#include "util/logger.hpp"
#include "util/with_timeout.hpp"

namespace kestrova::acp {

namespace {

using Clock = std::chrono::steady_clock;

Task<void> flush(const std::string& session_id, const HistoryWriterOptions& options, AcpHistoryFile snapshot) {
    if (!worth_writing(snapshot)) co_return;
    // Capturing by reference works because this coroutine's frame, which owns `snapshot`, stays
    // suspended until the write is done.
    auto write = [&]() noexcept { return write_history(options.dir, session_id, snapshot); };
    auto written = co_await util::run_blocking(std::move(write));
    if (written) co_return;
    std::string line = "[acp] history write failed for " + session_id + ": " + written.error().message;
    if (options.log)
        options.log(line);
    else
        logging::get("kestrova::acp")->error(line);
}

Task<void> history_writer(std::string session_id, util::Channel<AcpHistoryFile>::Receiver snapshots,
                          HistoryWriterOptions options) {
    for (;;) {
        auto first = co_await snapshots.recv();
        if (!first) co_return;
        AcpHistoryFile pending = std::move(*first);
        // The deadline is fixed once: with a 500 ms window, a snapshot arriving after 400 ms
        // leaves 100 ms to wait, not another 500.
        auto deadline = Clock::now() + options.window;
        bool closed = false;
        for (;;) {
            auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero()) break;
            auto next = co_await util::with_timeout(snapshots.recv(), left);
            if (!next) break;  // the window is over
            // The outer optional is empty on timeout, the inner one when the channel is closed.
            // The pending snapshot must still be written before the loop ends.
            if (!*next) {
                closed = true;
                break;
            }
            pending = std::move(**next);
        }
        co_await flush(session_id, options, std::move(pending));
        if (closed) co_return;
    }
}

}  // namespace

HistorySender spawn_history_writer(asio::any_io_executor executor, std::string session_id,
                                   HistoryWriterOptions options) {
    auto [sender, receiver] = util::Channel<AcpHistoryFile>::create(history_channel_capacity);
    asio::co_spawn(executor, history_writer(std::move(session_id), std::move(receiver), std::move(options)),
                   asio::detached);
    return sender;
}

Task<void> send_snapshot(const HistorySender& sender, AcpHistoryFile snapshot) {
    co_await sender.send(std::move(snapshot));
}

}  // namespace kestrova::acp
