#pragma once

#include <string>
#include <unordered_map>
#include <vector>

// Git states of a project's paths as the file tree shows them: one letter per
// changed file, and per folder the strongest letter below it.
namespace kestrova::files {

// The change lists of a git status record that the tree reads: each change's
// repository-relative path and its status text.
struct StatusChange {
    std::string path;
    std::string status;
};
struct StatusLists {
    std::vector<StatusChange> staged, unstaged, untracked, conflicts, ignored;
};

using StatusMap = std::unordered_map<std::string, std::string>;

// Path to status, a path in several lists taking the status of the last of
// ignored, untracked, unstaged, staged, conflicts.
StatusMap file_status_map(const StatusLists& lists);

// Folder to the strongest status below it ("U" over A/C/D/M/R/T over "?" over
// "!"; equal ranks keep the first one met; other texts never reach a folder).
StatusMap dir_status_map(const StatusMap& files);

// Both maps in one, folder entries replacing file entries of the same path.
StatusMap tree_status_map(const StatusLists& lists);

}  // namespace kestrova::files
