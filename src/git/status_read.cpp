/*
 * Assembles the full status from three concurrent git runs and two kinds of blocking work. The
 * status run yields the record, the two numstat diffs yield one map of line counts that is applied
 * to it, and untracked files are counted last because their list comes from the record. Failures
 * travel as values: a git error is passed on, while an exception in a blocking step becomes a
 * StatusFailure without one.
 */
#include "git/status_read.hpp"

#include <exception>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "git/numstat.hpp"
#include "git/read_only.hpp"
#include "git/runner.hpp"
#include "git/status_extras.hpp"
#include "git/untracked_lines.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::git::status {

namespace fs = std::filesystem;

namespace {

using GitOutput = std::expected<std::string, GitError>;

// Index counts first, then work-tree counts replacing them for the same path.
NumstatMap line_counts(const GitOutput& cached, const GitOutput& work_tree) {
    // If a path has 3 added lines in the index and 2 in the work tree, the map keeps 2, and that
    // pair serves the staged and the unstaged list alike.
    NumstatMap counts;
    if (cached) counts = parse_numstat(*cached);
    if (work_tree) {
        for (auto& [path, pair] : parse_numstat(*work_tree)) counts[path] = pair;
    }
    return counts;
}

// The status run and the record built from its output: every field but the
// line counts.
Task<std::expected<GitStatus, StatusFailure>> status_record(fs::path repo_dir, fs::path project_dir,
                                                            bool for_submodule) {
    const Args status_args{"status", "--porcelain=v2", "--branch", "-uall"};
    auto text = co_await run_git(repo_dir, status_args);
    if (!text) co_return std::unexpected(StatusFailure{std::move(text.error())});

    // An exception leaving a noexcept function would end the process, so it is turned into an
    // empty optional here. The captured references stay valid because the coroutine's frame lives
    // on while it waits for the pool.
    auto build = [&]() noexcept -> std::optional<GitStatus> {
        try {
            return git_state_extras(repo_dir, *text, project_dir, for_submodule);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    auto record = co_await util::run_blocking(build);
    if (!record) co_return std::unexpected(StatusFailure{});
    co_return std::move(*record);
}

}  // namespace

Task<std::expected<GitStatus, StatusFailure>> read_full_status(fs::path repo_dir, fs::path project_dir,
                                                               bool for_submodule) {
    auto is_repo = co_await util::run_blocking([&]() noexcept { return is_git_repo(repo_dir); });
    if (!is_repo) co_return GitStatus{};

    using namespace boost::asio::experimental::awaitable_operators;
    const Args work_tree_args{"diff", "--numstat"};
    const Args cached_args{"diff", "--cached", "--numstat"};
    // The diffs need nothing from the status run: the three runs go side by side.
    auto [record, work_tree, cached] = co_await (status_record(repo_dir, project_dir, for_submodule) &&
                                                 run_git(repo_dir, work_tree_args) && run_git(repo_dir, cached_args));
    // A failed diff arrives as an error value, not as an exception, so it does not cancel the runs
    // beside it; only a missing record ends the read.
    if (!record) co_return std::unexpected(std::move(record.error()));
    const NumstatMap counts = line_counts(cached, work_tree);
    apply_numstat(record->staged, counts);
    apply_numstat(record->unstaged, counts);
    apply_numstat(record->conflicts, counts);

    // git diff does not report untracked files, so their lines are counted separately. Unlike a
    // failed diff, an exception while counting fails the whole read.
    if (!record->untracked.empty()) {
        auto count = [&]() noexcept {
            try {
                count_untracked_lines(record->untracked, repo_dir);
                return true;
            } catch (const std::exception&) {
                return false;
            }
        };
        if (!co_await util::run_blocking(count)) co_return std::unexpected(StatusFailure{});
    }
    co_return std::move(*record);
}

}  // namespace kestrova::git::status
