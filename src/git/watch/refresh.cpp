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
#include "util/blocking_pool.hpp"

namespace kestrova::git_watcher {

namespace fs = std::filesystem;
using git::status::GitStatus;

namespace {

const git::Args status_args{"status", "--porcelain=v2", "--branch", "-uall"};

// The record with what the porcelain output and the state files tell.
GitStatus base_status(const fs::path& dir, std::string_view porcelain) {
    const fs::path git_dir = git::git_dir(dir);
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

std::optional<std::uint32_t> parse_count(std::string_view token) {
    if (token.starts_with('+')) token.remove_prefix(1);
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (ec != std::errc{} || end != token.data() + token.size() || token.empty()) return std::nullopt;
    return value;
}

// Work-tree counts replace index counts of the same path.
git::NumstatMap merged_numstat(const std::expected<std::string, git::GitError>& cached,
                               const std::expected<std::string, git::GitError>& plain) {
    git::NumstatMap counts;
    if (cached) counts = git::parse_numstat(*cached);
    if (plain)
        for (auto& [path, pair] : git::parse_numstat(*plain)) counts[path] = pair;
    return counts;
}

}  // namespace

std::optional<GitStatus> build_repo_status(const fs::path& dir, std::string_view porcelain) {
    return guarded([&] {
        GitStatus record = base_status(dir, porcelain);
        const fs::path git_dir = git::git_dir(dir);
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
    return guarded([&] { return base_status(dir, porcelain); });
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

void apply_ahead_behind(git::BranchEntry& entry, std::string_view output) {
    const std::string_view text = git::trim(output);
    const auto tab = text.find('\t');
    if (tab == std::string_view::npos || text.find('\t', tab + 1) != std::string_view::npos) return;
    entry.ahead = parse_count(text.substr(0, tab));
    entry.behind = parse_count(text.substr(tab + 1));
}

Task<void> compute_status(fs::path dir, EventSender tx) {
    using namespace asio::experimental::awaitable_operators;
    auto output = co_await git::run_git(dir, status_args);
    if (!output) co_return;
    auto built = co_await util::run_blocking([&]() noexcept { return build_repo_status(dir, *output); });
    if (!built) co_return;
    GitStatus record = std::move(*built);

    const git::Args plain_args{"diff", "--numstat"};
    const git::Args cached_args{"diff", "--cached", "--numstat"};
    auto [plain, cached] = co_await (git::run_git(dir, plain_args) && git::run_git(dir, cached_args));
    const git::NumstatMap counts = merged_numstat(cached, plain);
    if (!counts.empty()) {
        git::apply_numstat(record.staged, counts);
        git::apply_numstat(record.unstaged, counts);
        git::apply_numstat(record.conflicts, counts);
    }
    if (!record.untracked.empty()) {
        const bool counted = co_await util::run_blocking([&]() noexcept {
            try {
                git::status::count_untracked_lines(record.untracked, dir);
                return true;
            } catch (const std::exception&) {
                return false;
            }
        });
        if (!counted) record = GitStatus{};
    }
    publish(tx, event::Status{std::move(record)});
}

Task<void> list_branches(fs::path dir, EventSender tx) {
    const git::Args args{"branch", "-a", "--sort=-committerdate",
                         "--format=" + std::string(git::branch_listing_format), "--no-color"};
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

Task<void> refresh_all(fs::path dir, EventSender tx) {
    co_await compute_status(dir, tx);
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

Task<void> run_refresh(std::string project_path, RefreshTarget target, RefreshKind kind, EventSender tx) {
    if (target) {
        if (kind != RefreshKind::Refs) co_await refresh_submodule(std::move(project_path), std::move(*target), tx);
        co_return;
    }
    const fs::path dir = project_path;
    switch (kind) {
    case RefreshKind::Full: co_await refresh_all(dir, tx); break;
    case RefreshKind::Status: co_await compute_status(dir, tx); break;
    case RefreshKind::Refs: co_await list_branches(dir, tx); break;
    }
}

}  // namespace kestrova::git_watcher
