#pragma once

#include <filesystem>
#include <vector>

#include "git/status_record.hpp"

namespace kestrova::git::status {

// Sets additions (the line count) and deletions (0) on each untracked change
// whose working file is a readable text file. Only regular files reached
// without following a link are read, so a FIFO, a device or a link out of the
// repository is left uncounted instead of blocking or escaping. Blocking.
void count_untracked_lines(std::vector<GitFileChange>& changes, const std::filesystem::path& repo_dir);

}  // namespace kestrova::git::status
