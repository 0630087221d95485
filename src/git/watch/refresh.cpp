#include "git/watch/refresh.hpp"

#include <charconv>
#include <exception>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "git/numstat.hpp"
#include "git/porcelain.hpp"
#include "git/probes.hpp"
#include "git/runner.hpp"
#include "git/submodule_summary.hpp"
#include "git/text.hpp"
#include "git/untracked_lines.hpp"
#include "git/watch/numstat_memo.hpp"
#include "git/watch/numstat_runs.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::git_watcher {

namespace fs = std::filesystem;
using git::status::GitStatus;

namespace {

const git::Args status_args{"status", "--porcelain=v2", "--branch", "-uall"};

// The record with what the porcelain output and the state files tell.
GitStatus base_status(const fs::path& git_dir, std::string_view porcelain) {
    GitStatus record = git::status::status_from_porcelain(git::status::parse_porcelain_v2(porcelain),
                                                          git::is_merging(git_dir));
    record.rebasing = git::is_rebasing(git_dir);
    record.rebase_progress = git::rebase_progress(git_dir);
    record.cherry_picking = git::is_cherry_picking(git_dir);
    record.reverting = git::is_reverting(git_dir);
    return record;
}

// A builder failure (in practice only memory) publishes nothing rather than
// escaping the blocking pool.
template <typename F>
std::optional<GitStatus> guarded(F build) noexcept {
    try {
        return build();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<GitStatus> build_repo_status(const fs::path& dir, std::string_view porcelain) {
    return guarded([&] {
        const fs::path git_dir = git::git_dir(dir);
        GitStatus record = base_status(git_dir, porcelain);
        if (record.branch == "(detached)") {
            record.detached = true;
            record.detached_name = git::detached_head_label(dir);
        }
        if (record.merging) record.merge_target = git::merge_source_name(git_dir, dir);
        if (record.rebasing) record.rebase_target = git::rebase_head_name(git_dir);
        record.submodules = git::submodule_summaries(dir);
        return record;
    });
}

std::optional<GitStatus> build_submodule_status(const fs::path& dir, std::string_view porcelain) {
    return guarded([&] { return base_status(git::git_dir(dir), porcelain); });
}

std::optional<git::CommitEntry> parse_last_commit(std::string_view output) {
    const auto lines = git::split_lines(output);
    if (lines.empty() || lines[0].empty()) return std::nullopt;
    auto line = [&](std::size_t i) { return i < lines.size() ? std::string(lines[i]) : std::string(); };
    git::CommitEntry entry{line(0), line(1), line(2), line(3), line(4), {}};
    std::string_view refs = lines.size() > 5 ? lines[5] : std::string_view{};
    while (!refs.empty()) {
        const auto comma = refs.find(", ");
        entry.refs.emplace_back(refs.substr(0, comma));
        if (comma == std::string_view::npos) break;
        refs.remove_prefix(comma + 2);
    }
    return entry;
}

namespace {

// What the numstat runs are to count for a status, the files whose stamps
// keep the counts, and their stamps taken right after the status run, to
// look kept counts up with.
struct NumstatInput {
    NumstatPlan plan;
    std::vector<std::string> stamped;
    FileStamps stamps;
};

// Stamps are taken only when `memo` keeps counts to look up: a first status
// would wait for them for nothing.
std::optional<NumstatInput> numstat_input(const fs::path& dir, std::string_view porcelain,
                                          const NumstatMemo* memo) noexcept {
    try {
        const auto status = git::status::parse_porcelain_v2(porcelain);
        NumstatInput input{plan_numstats(status), {}, {}};
        if (memo && input.plan.any()) {
            input.stamped = stamped_paths(status);
            if (memo->has_record()) input.stamps = stamp_files(dir, input.stamped);
        }
        return input;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The record with the line counts of its untracked files; the empty record
// when counting them failed, nothing when the builder failed.
std::optional<GitStatus> build_and_count_untracked(const fs::path& dir, std::string_view porcelain) noexcept {
    auto record = build_repo_status(dir, porcelain);
    if (!record || record->untracked.empty()) return record;
    try {
        git::status::count_untracked_lines(record->untracked, dir);
    } catch (const std::exception&) {
        return GitStatus{};
    }
    return record;
}

Task<std::optional<GitStatus>> build_record(fs::path dir, std::string porcelain) {
    auto record = co_await util::run_blocking([&]() noexcept { return build_and_count_untracked(dir, porcelain); });
    co_return record;
}

// Keeps complete counts with the stamps their files have now, after the runs.
Task<void> remember_counts(NumstatMemo& memo, fs::path dir, std::string porcelain, std::vector<std::string> stamped,
                           NumstatCounts numstats) {
    if (!numstats.complete) {
        memo.forget();
        co_return;
    }
    FileStamps stamps = co_await util::run_blocking([&]() noexcept {
        try {
            return stamp_files(dir, stamped);
        } catch (const std::exception&) {
            return FileStamps(stamped.size());  // a missing stamp keeps nothing
        }
    });
    memo.remember(std::move(porcelain), std::move(stamps), std::move(numstats.counts), numstats.started);
}

// The line counts of a status: none when it lists no change, the kept ones
// when its text and its changed files are those they were kept with, else
// those of fresh runs, which are then to be kept.
struct LineCounts {
    git::NumstatMap counts;
    std::optional<NumstatCounts> fresh;
    std::vector<std::string> stamped;  // the files of the fresh runs' status
};

Task<LineCounts> line_counts(fs::path dir, std::string porcelain, std::shared_ptr<NumstatMemo> memo) {
    auto input = co_await util::run_blocking([&]() noexcept { return numstat_input(dir, porcelain, memo.get()); });
    LineCounts result;
    if (!input || !input->plan.any()) co_return result;
    auto kept = memo ? memo->lookup(porcelain, input->stamps) : std::nullopt;
    if (kept) {
        result.counts = std::move(*kept);
        co_return result;
    }
    NumstatCounts fresh = co_await run_numstats(dir, std::move(input->plan));
    result.counts = fresh.counts;
    result.fresh = std::move(fresh);
    result.stamped = std::move(input->stamped);
    co_return result;
}

// Publishes the record with its line counts, then keeps fresh counts.
Task<void> publish_status(EventSender& tx, std::optional<GitStatus> built, LineCounts lines, NumstatMemo* memo,
                          fs::path dir, std::string porcelain) {
    if (built) {
        GitStatus record = std::move(*built);
        if (!lines.counts.empty()) {
            git::apply_numstat(record.staged, lines.counts);
            git::apply_numstat(record.unstaged, lines.counts);
            git::apply_numstat(record.conflicts, lines.counts);
        }
        publish(tx, event::Status{std::move(record)});
    }
    // After the event, which need not wait for the stamps.
    if (lines.fresh && memo)
        co_await remember_counts(*memo, std::move(dir), std::move(porcelain), std::move(lines.stamped),
                                 std::move(*lines.fresh));
}

}  // namespace

Task<void> compute_status(fs::path dir, EventSender tx, std::shared_ptr<NumstatMemo> memo) {
    using namespace asio::experimental::awaitable_operators;
    auto output = co_await git::run_git(dir, status_args);
    if (!output) co_return;
    // The diffs run beside the builder of the record and the counting of
    // untracked files' lines, and only when needed (see line_counts).
    auto [built, lines] = co_await (build_record(dir, *output) && line_counts(dir, *output, memo));
    co_await publish_status(tx, std::move(built), std::move(lines), memo.get(), dir, std::move(*output));
}

Task<void> list_branches(fs::path dir, EventSender tx) {
    const git::Args args{"branch", "-a", "--sort=-committerdate", "--format=" + std::string(git::branch_listing_format),
                         "--no-color"};
    auto output = co_await git::run_git(dir, args);
    if (!output) co_return;
    auto entries = git::branch_entries_from_refs(git::parse_branch_refs(*output));
    for (auto& entry : entries) {
        if (entry.is_remote || !entry.upstream) continue;
        const git::Args count_args{"rev-list", "--left-right", "--count", entry.name + "..." + *entry.upstream};
        auto counts = co_await git::run_git(dir, count_args);
        if (counts) apply_ahead_behind(entry, *counts);
    }
    publish(tx, event::Branches{std::move(entries)});
}

Task<void> last_commit(fs::path dir, EventSender tx) {
    const git::Args args{"log", "-1", "--format=%H%n%h%n%s%n%an%n%aI%n%D%n---", "--no-color"};
    auto output = co_await git::run_git(dir, args);
    publish(tx, event::LastCommit{output ? parse_last_commit(*output) : std::nullopt});
}

Task<void> refresh_all(fs::path dir, EventSender tx, std::shared_ptr<NumstatMemo> memo) {
    // A full refresh also follows changes of git's configuration, which no
    // stamp covers: it counts afresh. The diffs wait for the status and count
    // only the files it lists: beside it, diffs of the whole work tree and
    // index took as much of the processor as git's status itself, which
    // already keeps the cores busy on a large tree.
    if (memo) memo->forget();
    co_await compute_status(dir, tx, memo);
    co_await list_branches(dir, tx);
    co_await last_commit(dir, tx);
}

Task<void> refresh_submodule(std::string project_path, std::string submodule_path, EventSender tx) {
    const fs::path dir = fs::path(project_path) / submodule_path;
    auto output = co_await git::run_git(dir, status_args);
    if (!output) co_return;
    auto built = co_await util::run_blocking([&]() noexcept { return build_submodule_status(dir, *output); });
    if (!built) co_return;
    publish(tx, event::SubmoduleStatus{std::move(submodule_path), std::move(*built)});
}

Task<void> run_refresh(std::string project_path, RefreshTarget target, RefreshKind kind, EventSender tx,
                       std::shared_ptr<NumstatMemo> memo) {
    if (target) {
        if (kind != RefreshKind::refs) co_await refresh_submodule(std::move(project_path), std::move(*target), tx);
        co_return;
    }
    const fs::path dir = project_path;
    switch (kind) {
    case RefreshKind::full: co_await refresh_all(dir, tx, memo); break;
    case RefreshKind::status: co_await compute_status(dir, tx, memo); break;
    case RefreshKind::refs: co_await list_branches(dir, tx); break;
    }
}

}  // namespace kestrova::git_watcher
