#pragma once

#include <filesystem>
#include <vector>

#include "git/gitmodules.hpp"
#include "git/status_record.hpp"

// The `submodules` list of the status record. Blocking; never fails.
namespace kestrova::git {

// One summary per `.gitmodules` entry, in file order; the submodules' git runs
// go on in parallel, one worker per processor.
std::vector<status::SubmoduleSummary> submodule_summaries(const std::filesystem::path& repo_dir);

status::SubmoduleSummary submodule_summary(const std::filesystem::path& repo_dir, const GitmoduleEntry& entry);

}  // namespace kestrova::git
