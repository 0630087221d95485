/*
 * Reads, settles and abandons merge conflicts through git commands. A file's versions come from
 * the index stages, which git keeps until the path is staged: checkout_side writes one version to
 * the working file, and stage_resolved then marks the path as settled.
 */
#include "git/conflicts_view.hpp"

#include "git/runner.hpp"
#include "platform/paths.hpp"
#include "record/engine.hpp"
#include "util/blocking_pool.hpp"
#include "util/logger.hpp"

KESTROVA_RECORD_WRITER(kestrova::git::ConflictContent)

namespace kestrova::git {

namespace fs = std::filesystem;

namespace {

Task<std::optional<std::string>> show_stage(fs::path dir, char stage, std::string path) {
    // Stage '2' and path "src/a.txt" give ":2:src/a.txt", git's name for that index entry. A file
    // added on both sides has no stage 1, so its base stays absent.
    const Args args{"show", std::string{':', stage, ':'} + path};
    auto out = co_await run_git(dir, args);
    if (!out) co_return std::nullopt;
    co_return std::move(*out);
}

Task<std::expected<void, GitError>> run_unit(fs::path dir, Args args) {
    auto out = co_await run_git(dir, args);
    if (!out) co_return std::unexpected(std::move(out.error()));
    co_return std::expected<void, GitError>{};
}

}  // namespace

Task<void> read_conflict_stages(fs::path dir, ConflictContent& content) {
    const std::string path = content.path;
    content.base = co_await show_stage(dir, '1', path);
    content.ours = co_await show_stage(dir, '2', path);
    content.theirs = co_await show_stage(dir, '3', path);
}

Task<std::expected<void, GitError>> checkout_side(fs::path dir, std::string side, std::string path) {
    const Args args{"checkout", side, "--", path};
    // This function is no coroutine: run_unit takes its arguments by value, so the task does not
    // depend on the locals here.
    return run_unit(std::move(dir), args);
}

Task<std::expected<void, GitError>> stage_resolved(fs::path dir, std::string path) {
    const Args args{"add", "--", path};
    return run_unit(std::move(dir), args);
}

Task<std::expected<void, GitError>> abort_merge(fs::path dir) {
    const Args abort{"merge", "--abort"};
    auto aborted = co_await run_git(dir, abort);
    if (aborted) co_return std::expected<void, GitError>{};
    auto merge_recorded = co_await util::run_blocking(
        [&]() noexcept { return platform::path_exists(git_dir(dir) / "MERGE_HEAD"); });
    if (!merge_recorded) co_return std::unexpected(std::move(aborted.error()));
    logging::get("kestrova::git")
        ->warn("[git] merge --abort failed, attempting reset fallback: " + aborted.error().display());
    // The reset clears the recorded merge along with all uncommitted changes to tracked files.
    const Args reset{"reset", "--hard", "HEAD"};
    co_return co_await run_unit(dir, reset);
}

}  // namespace kestrova::git
