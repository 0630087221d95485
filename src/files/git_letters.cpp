/*
 * Merges the git change lists into one map from path to status, then carries the statuses up to
 * the folders above, where the higher rank wins.
 */
#include "files/git_letters.hpp"

namespace kestrova::files {

namespace {

int rank(const std::string& status) {
    // A status longer than one letter, or empty, ranks 0 and so does not reach a folder.
    if (status.size() != 1) return 0;
    switch (status[0]) {
    case 'U': return 5;
    case 'A':
    case 'C':
    case 'D':
    case 'M':
    case 'R':
    case 'T': return 4;
    case '?': return 3;
    case '!': return 2;
    default: return 0;
    }
}

}  // namespace

StatusMap file_status_map(const StatusLists& lists) {
    StatusMap map;
    for (const auto* list : {&lists.ignored, &lists.untracked, &lists.unstaged, &lists.staged, &lists.conflicts})
        for (const auto& change : *list) map[change.path] = change.status;
    return map;
}

StatusMap dir_status_map(const StatusMap& files) {
    StatusMap dirs;
    for (const auto& [path, status] : files) {
        int r = rank(status);
        if (r == 0) continue;
        // For "a/b/c.txt" this visits "a/b", then "a". Stopping at slash 0 avoids an empty folder
        // name and keeps `slash - 1` from wrapping around.
        for (auto slash = path.rfind('/'); slash != std::string::npos && slash > 0;
             slash = path.rfind('/', slash - 1)) {
            auto [it, inserted] = dirs.try_emplace(path.substr(0, slash), status);
            if (!inserted && rank(it->second) < r) it->second = status;
        }
    }
    return dirs;
}

StatusMap tree_status_map(const StatusLists& lists) {
    auto map = file_status_map(lists);
    for (auto& [path, status] : dir_status_map(map)) map[path] = std::move(status);
    return map;
}

}  // namespace kestrova::files
