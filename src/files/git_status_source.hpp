#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "files/git_letters.hpp"
#include "util/awaitable.hpp"

// Where the file tree's git letters come from until the shared status cache
// of the git watch stream takes over: one `git status` run per listing.
namespace kestrova::files {

// The change lists of `git status --porcelain=v2` output (C-quoted paths unquoted).
StatusLists parse_status_lists(std::string_view porcelain);

// The letters of the project's repository, or nothing when the folder is not
// a repository or git fails.
Task<std::optional<StatusMap>> run_git_status_letters(std::string project);

}  // namespace kestrova::files
