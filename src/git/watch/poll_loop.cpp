/*
 * Ticks at a fixed period until the stop token is cancelled or the project folder is gone; each
 * tick awaits a status refresh of the repository, then of the watched submodules one after
 * another.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "git/watch/loops.hpp"
#include "util/blocking_pool.hpp"
#include "watch/poll_scan.hpp"

namespace kestrova::git_watcher {

namespace fs = std::filesystem;

bool project_gone(const fs::path& project_path) {
    // Only a path reported as missing counts as gone. Another failure, such as a denied
    // permission, gives a different file type, and polling goes on.
    std::error_code ec;
    return fs::symlink_status(project_path, ec).type() == fs::file_type::not_found;
}

Task<void> poll_loop(LoopContext context, PollSetting poll_setting) {
    using namespace asio::experimental::awaitable_operators;
    const std::uint64_t setting = co_await poll_setting();
    const auto period = watch::poll_interval(setting);
    poll_setting = nullptr;
    const fs::path project = context.refresh.project_path;

    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto due = std::chrono::steady_clock::now() + period;
    for (;;) {
        timer.expires_at(due);
        auto woke = co_await (context.stop.cancelled() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
        if (woke.index() == 0) co_return;
        // Counted from the previous deadline, so the work adds no drift: with a 10 s period, a
        // tick at 10 that ends at 25 is followed at once by the overdue tick of 20.
        due += period;
        const bool gone = co_await util::run_blocking([&]() noexcept { return project_gone(project); });
        if (gone) {
            co_await context.on_gone();
            co_return;
        }
        const RefreshTarget repository;
        co_await dispatch_refresh(context.refresh, repository, RefreshKind::status);
        for (const auto& sub : *context.submodules) {
            const RefreshTarget target = sub.path;
            co_await dispatch_refresh(context.refresh, target, RefreshKind::status);
        }
    }
}

}  // namespace kestrova::git_watcher
