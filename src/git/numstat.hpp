#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "git/status_record.hpp"
#include "record/schema.hpp"

// Readers of `git diff --numstat` and `git diff --name-status` output.
namespace kestrova::git {

// Path → (additions, deletions).
using NumstatMap = std::unordered_map<std::string, std::pair<std::uint32_t, std::uint32_t>>;

// Binary files ("-" counts) and malformed lines are skipped; a later line for
// the same path wins.
NumstatMap parse_numstat(std::string_view text);

// Sets both counts on every change whose path the map holds.
void apply_numstat(std::vector<status::GitFileChange>& changes, const NumstatMap& counts);

struct NameStatusEntry {
    std::string path;    // for a rename or copy: old path, a tab, new path
    std::string status;  // the letter, with git's score for renames and copies

    bool operator==(const NameStatusEntry&) const = default;
};

std::vector<NameStatusEntry> parse_name_status(std::string_view text);

// The list as a document, for callers that inspect it.
nlohmann::ordered_json to_json(const std::vector<NameStatusEntry>& entries);

}  // namespace kestrova::git

namespace kestrova::record {

template <>
struct Schema<git::NameStatusEntry> {
    using E = git::NameStatusEntry;
    static constexpr std::string_view type_name = "NameStatusEntry";
    static constexpr auto fields = record::fields(field("path", &E::path), field("status", &E::status));
};

}  // namespace kestrova::record
