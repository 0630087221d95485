/*
 * Runs the git commands that change the checked-out branch and turns their results into answers.
 * Merge, cherry-pick and revert go through conclude, which on failure looks at the repository's
 * state to tell a stop in mid-operation from a plain failure. Reset and abort answer with git's
 * own error text instead.
 */
#include "git/operations.hpp"

#include "git/conflicts.hpp"
#include "git/probes.hpp"
#include "git/runner.hpp"
#include "record/engine.hpp"
#include "util/blocking_pool.hpp"
#include "util/logger.hpp"

KESTROVA_RECORD_WRITER(kestrova::git::OperationResult)

namespace kestrova::git {

namespace fs = std::filesystem;

namespace {

// Merge, cherry-pick, revert, reset and abort all start git through here, so that each run is
// marked as changing the repository.
Task<std::expected<std::string, GitError>> run_change(fs::path dir, Args args) {
    RunOptions options;
    options.changes_repository = true;
    co_return co_await run_git(dir, std::move(args), std::move(options));
}

// The run's outcome: success, stopped with `in_progress`, or `otherwise`.
Task<OperationOutcome> conclude(fs::path dir, Args args, bool (*in_progress)(const fs::path&), std::string otherwise) {
    auto ran = co_await run_change(dir, std::move(args));
    // git's own error is dropped from here on. A merge stopped by conflicts answers with `success`
    // false and the paths, while one that never began answers 400 with the caller's sentence.
    if (ran) co_return OperationResult{};
    OperationError error{400, std::move(otherwise)};
    co_return co_await stopped_or_failed(dir, in_progress, std::move(error));
}

// Pairs a git subcommand with the probe for its recorded state, so abort_operation needs to know
// the sequence only for its last step.
struct AbortSteps {
    const char* command;
    bool (*in_progress)(const fs::path&);
};

AbortSteps abort_steps(Sequence sequence) {
    switch (sequence) {
    case Sequence::rebase: return {"rebase", is_rebasing};
    case Sequence::cherry_pick: return {"cherry-pick", is_cherry_picking};
    case Sequence::revert: return {"revert", is_reverting};
    }
    // Reached only by a value outside the enumeration, which is treated as a rebase.
    return {"rebase", is_rebasing};
}

OperationError failure(const GitError& error) { return {400, error.display()}; }

}  // namespace

Task<OperationOutcome> stopped_or_failed(fs::path dir, bool (*in_progress)(const fs::path&), OperationError otherwise) {
    // The probe goes to the blocking pool to keep file access off the coroutine's thread.
    // Capturing by reference works because this frame stays alive while it waits.
    const bool stopped = co_await util::run_blocking([&]() noexcept { return in_progress(git_dir(dir)); });
    if (!stopped) co_return std::unexpected(std::move(otherwise));
    auto conflicts = co_await conflicted_files(dir);
    // A stop is an ordinary result, not an error, so that the caller receives the list of
    // conflicts.
    co_return OperationResult{false, std::move(conflicts)};
}

Task<OperationOutcome> merge_branch(fs::path dir, std::string branch, MergeOptions options) {
    Args args{"merge"};
    if (options.no_ff) args.emplace_back("--no-ff");
    if (options.squash) args.emplace_back("--squash");
    if (options.ff_only) args.emplace_back("--ff-only");
    // Copied, not moved, because the failure text below still needs the name.
    args.push_back(branch);
    std::string failed = "Merge failed for branch '" + branch + "'";
    co_return co_await conclude(dir, std::move(args), is_merging, std::move(failed));
}

Task<OperationOutcome> cherry_pick(fs::path dir, std::string hash) {
    Args args{"cherry-pick", hash};
    std::string failed = "Cherry-pick failed for " + hash;
    co_return co_await conclude(dir, std::move(args), is_cherry_picking, std::move(failed));
}

Task<OperationOutcome> revert(fs::path dir, std::string hash) {
    // Without --no-edit, git may open an editor for the commit message and wait for it.
    Args args{"revert", "--no-edit", hash};
    std::string failed = "Revert failed for " + hash;
    co_return co_await conclude(dir, std::move(args), is_reverting, std::move(failed));
}

Task<std::expected<void, OperationError>> reset(fs::path dir, std::string hash, std::string mode) {
    // The comparison is exact, so "Hard" stays at --mixed, which leaves the working tree alone.
    std::string option = "--mixed";
    if (mode == "soft") option = "--soft";
    if (mode == "hard") option = "--hard";
    Args args{"reset", option, hash};
    auto ran = co_await run_change(dir, std::move(args));
    if (!ran) co_return std::unexpected(failure(ran.error()));
    co_return std::expected<void, OperationError>{};
}

Task<std::expected<void, OperationError>> abort_operation(fs::path dir, Sequence sequence) {
    const AbortSteps steps = abort_steps(sequence);
    // Kept and passed as a copy, since a rebase may need the same command a second time.
    const Args abort{steps.command, "--abort"};
    auto aborted = co_await run_change(dir, abort);
    if (aborted) co_return std::expected<void, OperationError>{};
    const bool recorded = co_await util::run_blocking([&]() noexcept { return steps.in_progress(git_dir(dir)); });
    // This must come before the hard reset, which discards uncommitted changes.
    if (!recorded) co_return std::unexpected(failure(aborted.error()));
    logging::get("kestrova::git")
        ->warn(std::string("[git] ") + steps.command +
               " --abort failed, attempting reset fallback: " + aborted.error().display());
    const Args hard_reset{"reset", "--hard", "HEAD"};
    auto reset_done = co_await run_change(dir, hard_reset);
    if (!reset_done) co_return std::unexpected(failure(reset_done.error()));
    // A hard reset clears a recorded cherry-pick or revert but leaves the state of a rebase, so
    // only a rebase needs its abort repeated, now on a clean tree.
    if (sequence == Sequence::rebase) {
        auto again = co_await run_change(dir, abort);
        if (!again) co_return std::unexpected(failure(again.error()));
    }
    co_return std::expected<void, OperationError>{};
}

}  // namespace kestrova::git
