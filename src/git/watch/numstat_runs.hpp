#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "git/numstat.hpp"
#include "git/porcelain.hpp"
#include "util/awaitable.hpp"

// The line counts of a repository status: git's work-tree diff and index diff
// in numstat form, run only where the status lists a change they can count.
namespace kestrova::git_watcher {

// The index side of a file changed in the work tree.
struct IndexEntry {
    std::string mode;
    std::string object;
    std::string path;

    bool operator==(const IndexEntry&) const = default;
};

struct NumstatPlan {
    bool work_tree = false;  // a file is changed in the work tree or conflicted
    bool index = false;      // a file is staged or conflicted
    // When set, the work-tree diff compares only these entries, through a
    // temporary index that holds just them, instead of every file of the work
    // tree. Not set for conflicts and files added with intent, which such an
    // index cannot hold, and for a path that did not read back exactly (one
    // with a replacement character). A repository whose object names are not
    // SHA-1 gets the whole work tree's diff instead.
    std::optional<std::vector<IndexEntry>> changed_entries;

    bool any() const { return work_tree || index; }
};

NumstatPlan plan_numstats(const git::status::PorcelainStatus& status);

struct NumstatCounts {
    git::NumstatMap counts;  // index counts, replaced by work-tree counts of the same path
    bool complete = true;    // every run that was needed succeeded
    std::chrono::system_clock::time_point started;
};

// Runs the diffs the plan calls for, side by side. A failed run adds no counts.
Task<NumstatCounts> run_numstats(std::filesystem::path dir, NumstatPlan plan);

}  // namespace kestrova::git_watcher
