#pragma once

#include <optional>
#include <string>

#include "files/git_letters.hpp"
#include "git/status_record.hpp"
#include "util/awaitable.hpp"

namespace kestrova::git_watcher {
class GitStatusCache;
}

// Where the file tree's git letters come from: the status cache that the git
// watch streams keep, filled here from one `git status` run on a miss.
namespace kestrova::files {

// The change lists of a status record.
StatusLists status_lists(const git::status::GitStatus& status);

// The letters of the listing of `query_path`: from the cached record of the
// submodule that holds the path, else from the project's. Nothing when the
// folder is not a repository or git fails; then nothing is stored either.
Task<std::optional<StatusMap>> cached_git_letters(git_watcher::GitStatusCache& cache, std::string project,
                                                  std::optional<std::string> query_path);

}  // namespace kestrova::files
