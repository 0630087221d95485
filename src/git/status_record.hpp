/*
 * Defines the status data and, beside it, the JSON form of each type. A GitStatus owns its file
 * changes, submodule summaries and rebase progress by value, so a copy is an independent snapshot
 * and two snapshots can be compared with ==. The Schema specialisations at the end bind JSON keys
 * to members; a new member needs an entry there as well, or it will not appear in the JSON.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "record/schema.hpp"

// The status record: the one shape in which a working tree's state is
// reported, by the status route, the git watcher and the files listing.
namespace kestrova::git::status {

struct GitFileChange {
    std::string path;
    std::string status;  // one letter: M T A D R C U ? !
    std::optional<std::string> old_path;
    // Written only when true, so a reader must take a missing isSubmodule key as false.
    bool is_submodule = false;
    // Absent means that no count is known, and the key is left out; a known count of 0 is still
    // written.
    std::optional<std::uint32_t> additions;
    std::optional<std::uint32_t> deletions;

    bool operator==(const GitFileChange&) const = default;
};

struct RebaseProgress {
    std::uint32_t current = 0;
    std::uint32_t total = 0;

    bool operator==(const RebaseProgress&) const = default;
};

// submodule_summary fills name and path by position, so they must stay the first two members in
// this order; swapping them would still compile.
struct SubmoduleSummary {
    std::string name;
    std::string path;
    // While this is false, submodule_summary leaves the fields below at their defaults, so zero
    // counts do not mean a clean submodule.
    bool initialized = false;
    // Taken as git prints it, so a detached HEAD shows as "(detached)"; there is no separate flag
    // as in GitStatus.
    std::optional<std::string> branch;
    std::uint32_t ahead = 0;
    std::uint32_t behind = 0;
    // Counts changed sides, not files: a file changed in both the index and the work tree adds 2.
    // Conflicts are counted only in conflict_count.
    std::uint32_t changed_count = 0;
    std::uint32_t conflict_count = 0;
    bool merging = false;

    bool operator==(const SubmoduleSummary&) const = default;
};

struct GitStatus {
    // read_full_status answers a default-built GitStatus for a folder that is no repository, so
    // this default must stay false.
    bool is_repo = false;
    std::optional<std::string> branch;
    std::optional<std::string> upstream;
    std::uint32_t ahead = 0;
    std::uint32_t behind = 0;
    std::vector<GitFileChange> staged;
    std::vector<GitFileChange> unstaged;
    std::vector<GitFileChange> untracked;
    std::vector<GitFileChange> conflicts;
    std::vector<GitFileChange> ignored;
    bool merging = false;
    bool rebasing = false;
    bool cherry_picking = false;
    bool reverting = false;
    std::optional<RebaseProgress> rebase_progress;
    bool detached = false;
    std::optional<std::string> detached_name;
    std::optional<std::string> merge_target;
    std::optional<std::string> rebase_target;
    // git_state_extras leaves this empty when the status is that of a submodule, so summaries do
    // not nest.
    std::vector<SubmoduleSummary> submodules;
    bool hooks_detected = false;

    // Compares member by member, and the lists in order: the same changes in another order count
    // as different.
    bool operator==(const GitStatus&) const = default;
};

// The records as documents, for callers that inspect the answer.
nlohmann::ordered_json to_json(const GitFileChange& change);
nlohmann::ordered_json to_json(const GitStatus& status);

}  // namespace kestrova::git::status

// Keys in declaration order; absent optional values are left out.
namespace kestrova::record {

// The quoted names are the keys readers see and may differ from the members: old_path is written
// as "oldPath". Renaming a member leaves the JSON as it was; changing a quoted name does not.
template <>
struct Schema<git::status::GitFileChange> {
    using C = git::status::GitFileChange;
    static constexpr std::string_view type_name = "GitFileChange";
    static constexpr auto fields = record::fields(
        field("path", &C::path), field("status", &C::status), field("oldPath", &C::old_path, omit_if_absent),
        field("isSubmodule", &C::is_submodule, omit_if_false), field("additions", &C::additions, omit_if_absent),
        field("deletions", &C::deletions, omit_if_absent));
};

template <>
struct Schema<git::status::RebaseProgress> {
    using P = git::status::RebaseProgress;
    static constexpr std::string_view type_name = "RebaseProgress";
    static constexpr auto fields = record::fields(field("current", &P::current), field("total", &P::total));
};

template <>
struct Schema<git::status::SubmoduleSummary> {
    using S = git::status::SubmoduleSummary;
    static constexpr std::string_view type_name = "SubmoduleSummary";
    static constexpr auto fields = record::fields(
        field("name", &S::name), field("path", &S::path), field("initialized", &S::initialized),
        field("branch", &S::branch, omit_if_absent), field("ahead", &S::ahead), field("behind", &S::behind),
        field("changedCount", &S::changed_count), field("conflictCount", &S::conflict_count),
        field("merging", &S::merging));
};

// Flags, counts and lists carry no omit marker, unlike the optional values, so a reader can tell
// "not merging" from a value that is absent.
template <>
struct Schema<git::status::GitStatus> {
    using S = git::status::GitStatus;
    static constexpr std::string_view type_name = "GitStatus";
    static constexpr auto fields = record::fields(
        field("isRepo", &S::is_repo), field("branch", &S::branch, omit_if_absent),
        field("upstream", &S::upstream, omit_if_absent), field("ahead", &S::ahead), field("behind", &S::behind),
        field("staged", &S::staged), field("unstaged", &S::unstaged), field("untracked", &S::untracked),
        field("conflicts", &S::conflicts), field("ignored", &S::ignored), field("merging", &S::merging),
        field("rebasing", &S::rebasing), field("cherryPicking", &S::cherry_picking), field("reverting", &S::reverting),
        field("rebaseProgress", &S::rebase_progress, omit_if_absent), field("detached", &S::detached),
        field("detachedName", &S::detached_name, omit_if_absent),
        field("mergeTarget", &S::merge_target, omit_if_absent),
        field("rebaseTarget", &S::rebase_target, omit_if_absent), field("submodules", &S::submodules),
        field("hooksDetected", &S::hooks_detected));
};

}  // namespace kestrova::record
