#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "git/status_record.hpp"

// The status record of the status route: git's porcelain text plus what the
// git directory says about operations in progress, the submodules and hooks.
namespace kestrova::git::status {

// The folder git looks for hooks in: "core.hooksPath" (relative to `repo_dir`)
// when set, else "hooks" in the git directory. Blocking.
std::filesystem::path hooks_folder(const std::filesystem::path& repo_dir, const std::filesystem::path& git_dir);

// A "pre-commit" or "commit-msg" entry of any kind exists in the hooks folder.
bool hooks_detected(const std::filesystem::path& repo_dir, const std::filesystem::path& git_dir);

// Every field but the line counts. The submodule summaries are those of the
// project, and only when the status is the project's own (`for_submodule`
// false). Blocking; never fails.
GitStatus git_state_extras(const std::filesystem::path& repo_dir, std::string_view status_text,
                           const std::filesystem::path& project_dir, bool for_submodule);

}  // namespace kestrova::git::status
