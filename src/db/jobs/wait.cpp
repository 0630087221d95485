/*
 * Waits for a child process in short timed slices, looking for a cancellation between them, and
 * puts exit statuses into words. The cancel hook only raises a shared flag; the waiting coroutine
 * does the terminating itself, so the child has one owner throughout.
 */
#include "db/jobs/wait.hpp"

#include <atomic>
#include <cstdio>

#include "util/blocking_pool.hpp"
#include "util/with_timeout.hpp"

namespace kestrova::db::jobs {

namespace {

// How long a terminated group gets between SIGTERM and SIGKILL.
constexpr std::chrono::milliseconds termination_grace{500};

}  // namespace

Task<std::expected<ChildOutcome, platform::ProcessError>> wait_with_cancel(platform::Process child,
                                                                           std::shared_ptr<CancelHandle> cancel,
                                                                           std::chrono::milliseconds period) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    // The hook owns a share of the flag, because the cancel handle may keep the hook after this
    // coroutine has ended.
    cancel->set_hook([flag] { flag->store(true); });
    auto cancel_requested = [&] { return flag->load() || cancel->cancelled(); };
    while (!cancel_requested()) {
        auto timed = util::with_timeout(child.wait(), period);
        auto waited = co_await std::move(timed);
        // The slice ran out with the child still running. At the default period a cancellation is
        // seen after about 50 ms at most.
        if (!waited) continue;
        if (*waited) co_return ChildOutcome{**waited};
        if (waited->error().kind != platform::ProcessError::Kind::cancelled) co_return std::unexpected(waited->error());
    }
    // The child may have ended in the same moment; its status then stands.
    if (auto done = child.wait_for(std::chrono::milliseconds(0))) co_return ChildOutcome{*done};
    // Terminating can block for the whole grace period, hence the pool. Capturing child by
    // reference holds because this frame stays suspended until the call is done.
    co_await util::run_blocking([&child]() noexcept { child.terminate_group(termination_grace); });
    co_return ChildOutcome{};
}

std::string exit_status_text(const platform::ExitStatus& status) {
    if (auto signal = status.signal()) return "signal: " + std::to_string(*signal);
    // As unsigned, a negative code shows its bits: -1073741819 reads "exit code: 0xc0000005". A
    // missing code counts as 0.
    auto code = static_cast<std::uint32_t>(status.code().value_or(0));
    if (code & 0x8000'0000u) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", code);
        return "exit code: 0x" + std::string(hex);
    }
    return "exit code: " + std::to_string(code);
}

}  // namespace kestrova::db::jobs
