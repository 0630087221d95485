#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "git/watch/events.hpp"
#include "util/awaitable.hpp"

// What a refresh recomputes and publishes. Every step publishes its result,
// changed or not; a step that fails publishes nothing (the last commit step
// publishes "no commit") and never reports an error.
namespace kestrova::git_watcher {

class NumstatMemo;

// The steps the kind calls for, for the repository or one submodule. The
// repository's line counts are reused through `memo` when it is given (see
// numstat_memo.hpp); without it every status runs both diffs.
Task<void> run_refresh(std::string project_path, RefreshTarget target, RefreshKind kind, EventSender tx,
                       std::shared_ptr<NumstatMemo> memo = nullptr);

// Status, then branches, then last commit, each whatever the previous one did.
Task<void> refresh_all(std::filesystem::path repo_dir, EventSender tx, std::shared_ptr<NumstatMemo> memo = nullptr);
Task<void> compute_status(std::filesystem::path repo_dir, EventSender tx, std::shared_ptr<NumstatMemo> memo = nullptr);
Task<void> list_branches(std::filesystem::path repo_dir, EventSender tx);
Task<void> last_commit(std::filesystem::path repo_dir, EventSender tx);
Task<void> refresh_submodule(std::string project_path, std::string submodule_path, EventSender tx);

// The blocking builders of the status record from `git status --porcelain=v2`
// output; nothing when the build failed. The submodule's record has the
// operation states only: no labels, summaries, or counts.
std::optional<git::status::GitStatus> build_repo_status(const std::filesystem::path& repo_dir,
                                                        std::string_view porcelain);
std::optional<git::status::GitStatus> build_submodule_status(const std::filesystem::path& submodule_dir,
                                                             std::string_view porcelain);

// The last-commit record from `git log -1 --format=%H%n%h%n%s%n%an%n%aI%n%D%n---`
// output; nothing when its first line is missing or empty.
std::optional<git::CommitEntry> parse_last_commit(std::string_view output);

using git::apply_ahead_behind;

}  // namespace kestrova::git_watcher
