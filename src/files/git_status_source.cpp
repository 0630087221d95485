/*
 * Gives the file tree its git letters from a cached status record; on a miss it runs git status,
 * parses the output and stores the new record. Both ways end in the same conversion of change
 * lists to letters.
 */
#include "files/git_status_source.hpp"

#include <filesystem>

#include "git/porcelain.hpp"
#include "git/read_only.hpp"
#include "git/runner.hpp"
#include "git/watch/status_cache.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::files {

namespace {

std::vector<StatusChange> changes(const std::vector<git::status::GitFileChange>& list) {
    std::vector<StatusChange> out;
    out.reserve(list.size());
    for (const auto& change : list) out.push_back({change.path, change.status});
    return out;
}

}  // namespace

StatusLists status_lists(const git::status::GitStatus& status) {
    return {changes(status.staged), changes(status.unstaged), changes(status.untracked), changes(status.conflicts),
            changes(status.ignored)};
}

Task<std::optional<StatusMap>> cached_git_letters(git_watcher::GitStatusCache& cache, std::string project,
                                                  std::optional<std::string> query_path) {
    // `query_path` serves the lookup alone; a miss reads the status of the whole project folder.
    auto cached = co_await cache.lookup(project, std::move(query_path));
    if (cached) co_return tree_status_map(status_lists(*cached));

    const std::filesystem::path folder = project;
    // Capturing `folder` by reference works because this coroutine stays suspended, with its
    // locals alive, until the check is done.
    const bool repo = co_await util::run_blocking([&]() noexcept { return git::is_git_repo(folder); });
    if (!repo) co_return std::nullopt;
    // -uall names the files inside an untracked folder; by default git would name just the folder.
    const git::Args args{"status", "--porcelain=v2", "--branch", "-uall"};
    auto output = co_await git::run_git(folder, args);
    if (!output) co_return std::nullopt;
    git::status::GitStatus record = git::status::status_from_porcelain(git::status::parse_porcelain_v2(*output), false);
    // Has to come before the record is moved into the cache.
    StatusMap letters = tree_status_map(status_lists(record));
    co_await cache.replace_entry(std::move(project), std::move(record));
    co_return letters;
}

}  // namespace kestrova::files
