/*
 * Watches a new terminal for a program that stays silent. A detached coroutine sleeps on a timer,
 * then looks the terminal up by id and reads the scrollback's byte count. Only if the first check
 * finds silence does it sleep again for a second one. The map is held weakly, so a watch waiting
 * for its timer does not keep the map alive.
 */
#include "terminal/slow_start.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "terminal/terminal_map.hpp"
#include "util/logger.hpp"

namespace kestrova::terminal {

namespace {

// True when the program is still silent and the warning was sent.
bool warn_if_silent(const std::weak_ptr<const TerminalMap>& weak, const std::string& id, const Scrollback& scrollback,
                    std::chrono::milliseconds waited, std::string_view level) {
    auto terminals = weak.lock();
    if (!terminals) return false;
    auto terminal = terminals->find(id);
    if (!terminal || scrollback.total_bytes() != 0) return false;
    // The cast drops fractions: 5000 ms is reported as 5, and 1500 ms would be 1.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(waited).count();
    logging::get("kestrova::terminal")
        ->warn("[terminal] slow start " + std::string(level) + ": no output after " + std::to_string(seconds) +
               "s id=" + id);
    terminal->output_tx.send({TerminalEvent::SlowStart{static_cast<std::uint64_t>(seconds)}});
    return true;
}

Task<void> watch(std::weak_ptr<const TerminalMap> terminals, std::string id, std::shared_ptr<Scrollback> scrollback,
                 SlowStartTimes times) {
    asio::steady_timer timer(co_await asio::this_coro::executor, times.warning);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (!warn_if_silent(terminals, id, *scrollback, times.warning, "warning")) co_return;
    // The second wait covers only the remainder: with the defaults 30000 - 5000 = 25000 ms, so the
    // second check comes about 30 s after the start.
    timer.expires_after(times.error - times.warning);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    warn_if_silent(terminals, id, *scrollback, times.error, "error");
}

}  // namespace

void start_slow_start_watch(asio::any_io_executor executor, std::weak_ptr<const TerminalMap> terminals, std::string id,
                            std::shared_ptr<Scrollback> scrollback, SlowStartTimes times) {
    asio::co_spawn(executor, watch(std::move(terminals), std::move(id), std::move(scrollback), times), asio::detached);
}

}  // namespace kestrova::terminal
