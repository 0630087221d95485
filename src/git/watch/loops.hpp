#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "git/watch/refresh_slots.hpp"
#include "git/watch/submodules.hpp"
#include "util/awaitable.hpp"
#include "util/cancellation_token.hpp"

// The two long-lived tasks of a project's git watcher. Both end when `stop`
// is cancelled. Both also look whether the project folder still exists and,
// when it is gone, call `on_gone` once and end: a deleted repository has
// nothing more to report, and its streams should end rather than wait forever.
namespace kestrova::git_watcher {

struct LoopContext {
    RefreshContext refresh;
    WatchedSubmodules submodules;
    util::CancellationToken stop;
    std::function<Task<void>()> on_gone;
};

// The setting `gitPollIntervalSecs`, read once when a poll loop starts.
using PollSetting = std::function<Task<std::uint64_t>()>;

// Watches the repository's git directory (never the work tree) and turns each
// settled batch of changes into refresh requests, one target at a time.
Task<void> event_loop(LoopContext context);

// Every period (the setting clamped to 1-30 s; the first one period after the
// start) asks for a status refresh of the repository and of each submodule.
// A period missed while busy is caught up at once.
Task<void> poll_loop(LoopContext context, PollSetting poll_setting);

// The project folder no longer exists (the failure to look counts as present).
// Blocking.
bool project_gone(const std::filesystem::path& project_path);

}  // namespace kestrova::git_watcher
