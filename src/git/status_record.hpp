#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

// The status record: the one shape in which a working tree's state is
// reported, by the status route, the git watcher and the files listing.
namespace kestrova::git::status {

struct GitFileChange {
    std::string path;
    std::string status;  // one letter: M T A D R C U ? !
    std::optional<std::string> old_path;
    bool is_submodule = false;
    std::optional<std::uint32_t> additions;
    std::optional<std::uint32_t> deletions;

    bool operator==(const GitFileChange&) const = default;
};

struct RebaseProgress {
    std::uint32_t current = 0;
    std::uint32_t total = 0;

    bool operator==(const RebaseProgress&) const = default;
};

struct SubmoduleSummary {
    std::string name;
    std::string path;
    bool initialized = false;
    std::optional<std::string> branch;
    std::uint32_t ahead = 0;
    std::uint32_t behind = 0;
    std::uint32_t changed_count = 0;
    std::uint32_t conflict_count = 0;
    bool merging = false;

    bool operator==(const SubmoduleSummary&) const = default;
};

struct GitStatus {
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
    std::vector<SubmoduleSummary> submodules;
    bool hooks_detected = false;

    bool operator==(const GitStatus&) const = default;
};

// JSON forms: keys in declaration order, absent optional values left out.
nlohmann::ordered_json to_json(const GitFileChange& change);
nlohmann::ordered_json to_json(const RebaseProgress& progress);
nlohmann::ordered_json to_json(const SubmoduleSummary& summary);
nlohmann::ordered_json to_json(const GitStatus& status);

}  // namespace kestrova::git::status
