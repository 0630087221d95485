/*
 * Builds the status record in one blocking pass: the porcelain text is parsed into a record, then
 * probes of the git directory add the merge, rebase, cherry-pick and revert state. The git
 * directory is resolved once and shared by the probes and the hook check.
 */
#include "git/status_extras.hpp"

#include "git/child.hpp"
#include "git/porcelain.hpp"
#include "git/probes.hpp"
#include "git/runner.hpp"
#include "git/submodule_summary.hpp"
#include "git/text.hpp"
#include "platform/paths.hpp"
#include "util/utf8.hpp"

namespace kestrova::git::status {

namespace fs = std::filesystem;

fs::path hooks_folder(const fs::path& repo_dir, const fs::path& git_dir) {
    // A plain run: the key is read as the user's git would read it.
    const std::vector<std::string> argv{"git", "config", "--get", "core.hooksPath"};
    auto result = run_child_blocking(repo_dir, argv, {});
    // git config exits with 1 when the key is unset; that, a failed start and an empty value all
    // fall through to the default folder. A value of ".husky" gives repo_dir/.husky.
    if (result && result->code == 0) {
        const std::string value(trim(utf8::to_lossy(result->out)));
        if (!value.empty()) return fs::path(value).is_absolute() ? fs::path(value) : repo_dir / value;
    }
    return git_dir / "hooks";
}

bool hooks_detected(const fs::path& repo_dir, const fs::path& git_dir) {
    const fs::path folder = hooks_folder(repo_dir, git_dir);
    return platform::path_exists(folder / "pre-commit") || platform::path_exists(folder / "commit-msg");
}

GitStatus git_state_extras(const fs::path& repo_dir, std::string_view status_text, const fs::path& project_dir,
                           bool for_submodule) {
    const fs::path git_directory = git_dir(repo_dir);
    GitStatus record = status_from_porcelain(parse_porcelain_v2(status_text), is_merging(git_directory));
    record.rebasing = is_rebasing(git_directory);
    record.rebase_progress = rebase_progress(git_directory);
    record.cherry_picking = is_cherry_picking(git_directory);
    record.reverting = is_reverting(git_directory);
    // This is the text git prints in place of a branch name when HEAD is detached. The branch
    // field keeps it; the readable label goes to detached_name.
    if (record.branch == "(detached)") {
        record.detached = true;
        record.detached_name = detached_head_label(repo_dir);
    }
    // The names are looked up only while the operation runs, so otherwise they stay absent and
    // their keys are left out.
    if (record.merging) record.merge_target = merge_source_name(git_directory, repo_dir);
    if (record.rebasing) record.rebase_target = rebase_head_name(git_directory);
    if (!for_submodule) record.submodules = submodule_summaries(project_dir);
    record.hooks_detected = hooks_detected(repo_dir, git_directory);
    return record;
}

}  // namespace kestrova::git::status
