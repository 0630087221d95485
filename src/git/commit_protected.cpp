/*
 * Makes a commit and, when it fails and leaves the work tree without changes, tries to bring those
 * changes back. The status is scanned before the commit, to refuse an empty one and to decide on a
 * backup, and again after a failure, to see whether any change is left. The backup is a stash
 * commit that no ref points at, so it can simply be left behind; it enters the stash list only
 * when it was not applied.
 */
#include "git/commit_protected.hpp"

#include "git/probes.hpp"
#include "git/runner.hpp"
#include "git/text.hpp"
#include "util/blocking_pool.hpp"
#include "util/logger.hpp"

namespace kestrova::git {

namespace fs = std::filesystem;

namespace {

// Porcelain v2 starts ordinary entries with "1", renames and copies with "2" and untracked files
// with "?". Unmerged entries ("u") do not count as changes here.
bool is_change_line(std::string_view line) {
    return line.starts_with("1 ") || line.starts_with("2 ") || line.starts_with("? ");
}

// The backup id that `stash create` printed; nothing when it made none.
Task<std::optional<std::string>> create_backup(fs::path dir) {
    const Args args{"stash", "create"};
    auto out = co_await run_git(dir, args);
    if (!out) co_return std::nullopt;
    const std::string id(trim(*out));
    if (id.empty()) co_return std::nullopt;
    co_return id;
}

}  // namespace

WorkTreeChanges scan_status_changes(std::string_view porcelain) {
    WorkTreeChanges changes;
    for (std::string_view line : split_lines(porcelain)) {
        if (line.size() < 2 || !is_change_line(line)) continue;
        changes.any = true;
        if (line.starts_with("? ")) continue;
        const auto fields = split_fields(line, ' ', 3);
        // The second field is the XY pair, X standing for the index and "." for unchanged: "1 M.
        // ..." sets staged, while "1 .M ..." sets only any.
        if (fields.size() >= 2 && !fields[1].empty() && fields[1][0] != '.') changes.staged = true;
    }
    return changes;
}

Task<std::expected<void, CommitFailure>> commit_with_backup(fs::path dir, CommitOptions options) {
    using Kind = CommitFailure::Kind;
    const Args status_args{"status", "--porcelain=v2"};
    auto status = co_await run_git(dir, status_args);
    if (!status) co_return std::unexpected(CommitFailure{Kind::status_read, status.error().display(), {}, {}});
    const WorkTreeChanges before = scan_status_changes(*status);

    auto merging = co_await util::run_blocking([&]() noexcept { return is_merging(git_dir(dir)); });
    // Concluding a merge or rewording a message with amend can be valid with nothing staged, so
    // only a plain commit is refused.
    if (!before.staged && !merging && !options.amend) {
        co_return std::unexpected(CommitFailure{Kind::nothing_staged, "Nothing staged to commit", {}, {}});
    }

    std::optional<std::string> backup;
    if (before.any) backup = co_await create_backup(dir);

    Args commit{"commit"};
    if (options.amend) commit.emplace_back("--amend");
    if (options.skip_hooks) commit.emplace_back("--no-verify");
    commit.emplace_back("-m");
    commit.push_back(options.message);
    auto committed = co_await run_git(dir, commit);
    if (committed) co_return std::expected<void, CommitFailure>{};

    CommitFailure failure{Kind::commit, committed.error().display(), {}, {}};
    if (!backup) co_return std::unexpected(std::move(failure));

    auto after = co_await run_git(dir, status_args);
    // Some change still shows, so the tree was not emptied: this is an ordinary commit failure and
    // changes_restored stays absent.
    if (after && scan_status_changes(*after).any) co_return std::unexpected(std::move(failure));

    const auto log = logging::get("kestrova::git");
    log->warn("[GIT_COMMIT] Pre-commit hook disrupted working tree, attempting restore from backup " + *backup);
    // Applying onto a repository whose status cannot even be read could make
    // things worse: the backup is then only kept.
    if (after) {
        const Args apply{"stash", "apply", *backup};
        auto applied = co_await run_git(dir, apply);
        if (applied) {
            failure.changes_restored = true;
            co_return std::unexpected(std::move(failure));
        }
    }
    // Storing gives the backup a ref, which keeps git's garbage collection from pruning it.
    // recovery_ref is filled in whether or not this succeeds.
    const Args store{"stash", "store", *backup, "-m", "kestrova-backup: " + options.message};
    auto stored = co_await run_git(dir, store);
    if (!stored) log->warn("[GIT_COMMIT] could not record backup " + *backup + ": " + stored.error().display());
    failure.changes_restored = false;
    failure.recovery_ref = *backup;
    co_return std::unexpected(std::move(failure));
}

}  // namespace kestrova::git
