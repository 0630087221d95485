#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "record/schema.hpp"

// Reader of the branch listing that callers get from
//   git branch -a --sort=-committerdate --format=<branch_listing_format>
namespace kestrova::git {

inline constexpr std::string_view branch_listing_format =
    "%(if)%(HEAD)%(then)*%(else) %(end)|%(refname)|%(refname:short)|%(upstream:short)|"
    "%(committerdate:iso8601)";

struct BranchRef {
    std::string refname;
    std::string name;
    std::optional<std::string> upstream;
    std::uint32_t ahead = 0;
    std::uint32_t behind = 0;
    std::optional<std::string> last_commit_date;
    bool is_current = false;
    bool is_remote = false;

    bool operator==(const BranchRef&) const = default;
};

struct BranchEntry {
    std::string name;
    bool is_remote = false;
    bool is_current = false;
    std::optional<std::string> last_commit_date;
    std::optional<std::string> upstream;
    std::optional<std::uint32_t> ahead;
    std::optional<std::uint32_t> behind;

    bool operator==(const BranchEntry&) const = default;
};

// Local and remote branches in listing order; tags, symbolic HEADs and
// malformed lines are skipped.
std::vector<BranchRef> parse_branch_refs(std::string_view text);

// Counts are present only for branches with an upstream.
std::vector<BranchEntry> branch_entries_from_refs(const std::vector<BranchRef>& refs);

// The counts of `git rev-list --left-right --count a...b` output: applied only
// when it holds exactly two tab-separated tokens; a token that is not a number
// leaves its count absent.
void apply_ahead_behind(BranchEntry& entry, std::string_view output);

// The record as a document, for the watch events that are built as documents.
nlohmann::ordered_json to_json(const BranchEntry& entry);

}  // namespace kestrova::git

namespace kestrova::record {

template <>
struct Schema<git::BranchEntry> {
    using E = git::BranchEntry;
    static constexpr std::string_view type_name = "BranchEntry";
    static constexpr auto fields = record::fields(
        field("name", &E::name), field("isRemote", &E::is_remote), field("isCurrent", &E::is_current),
        field("lastCommitDate", &E::last_commit_date, omit_if_absent), field("upstream", &E::upstream, omit_if_absent),
        field("ahead", &E::ahead, omit_if_absent), field("behind", &E::behind, omit_if_absent));
};

}  // namespace kestrova::record
