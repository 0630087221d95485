#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "git/error.hpp"
#include "git/status_record.hpp"
#include "util/awaitable.hpp"

namespace kestrova::git::status {

// Why the full status could not be built: the status run failed (its error),
// or a blocking step ended abnormally (no error).
struct StatusFailure {
    std::optional<GitError> git;
};

// The whole status record of `repo_dir` with line counts: the status run, the
// record step, both numstat diffs side by side (a failed one adds no counts)
// and the line counts of untracked text files. A folder that is no repository
// answers the record with `is_repo` false and runs no git.
Task<std::expected<GitStatus, StatusFailure>> read_full_status(std::filesystem::path repo_dir,
                                                               std::filesystem::path project_dir, bool for_submodule);

}  // namespace kestrova::git::status
