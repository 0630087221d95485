/*
 * Runs the idle cleanup passes on a steady timer, agent connections first and terminals second,
 * until the timer wait fails.
 */
#include "acp_manager/cleanup_task.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kestrova::acp_manager {

Task<void> cleanup_task(std::shared_ptr<AcpManager> manager, CliTerminalPass cli_terminals,
                        std::chrono::steady_clock::duration period, std::chrono::steady_clock::duration max_idle) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // Anchored to the start: a late pass does not move the later ones.
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        // With a 300 second period, a pass that starts at 300 and ends at 700 finds 600 already
        // due and runs again at once; the one after is due at 900.
        next += period;
        timer.expires_at(next);
        auto [error] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        if (error) co_return;
        co_await manager->cleanup_idle_connections(max_idle);
        if (cli_terminals) co_await cli_terminals(max_idle);
    }
}

}  // namespace kestrova::acp_manager
