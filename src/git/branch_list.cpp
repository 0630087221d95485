/*
 * Lists branches and tags by running git and parsing its output. Both listings first check the
 * folder on the blocking pool, and give an empty list instead of an error when the check fails.
 * The order of the results is the one git sorted them in.
 */
#include "git/branch_list.hpp"

#include "git/paths.hpp"
#include "git/read_only.hpp"
#include "git/runner.hpp"
#include "git/text.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::git {

namespace fs = std::filesystem;

Task<std::expected<std::vector<BranchEntry>, GitError>> list_branches(fs::path dir) {
    // The lambda may refer to `dir` because the coroutine's frame keeps it alive until the awaited
    // check is done.
    const bool repo = co_await util::run_blocking([&]() noexcept { return is_git_repo(dir); });
    if (!repo) co_return std::vector<BranchEntry>{};
    const Args args{"branch", "-a", "--sort=-committerdate", "--format=" + std::string(branch_listing_format)};
    auto output = co_await run_git(dir, args);
    if (!output) co_return std::unexpected(std::move(output.error()));
    auto entries = branch_entries_from_refs(parse_branch_refs(*output));
    // One count at a time: a repository with many tracked branches must not
    // start that many git processes at once.
    for (auto& entry : entries) {
        if (entry.is_remote || !entry.upstream) continue;
        // With three dots and "--left-right", git prints the commits only on the branch, a tab,
        // then those only on its upstream, so "2", tab, "3" means ahead 2 and behind 3.
        const Args count{"rev-list", "--left-right", "--count", entry.name + "..." + *entry.upstream};
        auto counts = co_await run_git(dir, count);
        // A failed count does not fail the listing; the entry keeps the values it had.
        if (counts) apply_ahead_behind(entry, *counts);
    }
    co_return entries;
}

Task<std::expected<std::vector<std::string>, GitError>> list_tags(fs::path dir) {
    const bool dot_git = co_await util::run_blocking([&]() noexcept { return has_dot_git(dir); });
    if (!dot_git) co_return std::vector<std::string>{};
    const Args args{"tag", "--sort=-creatordate"};
    auto output = co_await run_git(dir, args);
    if (!output) co_return std::unexpected(std::move(output.error()));
    co_return parse_tag_names(*output);
}

std::vector<std::string> parse_tag_names(std::string_view output) {
    std::vector<std::string> names;
    for (std::string_view line : split_lines(output)) {
        line = trim(line);
        if (!line.empty()) names.emplace_back(line);
    }
    return names;
}

}  // namespace kestrova::git
