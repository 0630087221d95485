#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "git/gitmodules.hpp"
#include "record/schema.hpp"

// The submodule list: the `.gitmodules` entries with what `git submodule
// status` says of each.
namespace kestrova::git {

struct SubmoduleStatusLine {
    std::string sha;
    std::string path;
    bool initialized = true;

    bool operator==(const SubmoduleStatusLine&) const = default;
};

// A leading "-" (not initialised) or "+" is removed; any other marker stays
// in the sha. Lines with fewer than two fields are skipped.
std::vector<SubmoduleStatusLine> parse_submodule_status(std::string_view text);

struct SubmoduleListEntry {
    std::string name;
    std::string path;
    std::optional<std::string> url;  // null when `.gitmodules` gives none
    std::string sha;
    bool initialized = false;

    bool operator==(const SubmoduleListEntry&) const = default;
};

// The entries in `.gitmodules` order; each takes the first status line of its
// path ("" and false without one).
std::vector<SubmoduleListEntry> submodule_list(const std::vector<GitmoduleEntry>& entries,
                                               const std::vector<SubmoduleStatusLine>& lines);

// The list as a document, for callers that inspect it.
nlohmann::ordered_json submodule_list_json(const std::vector<GitmoduleEntry>& entries,
                                           const std::vector<SubmoduleStatusLine>& lines);

}  // namespace kestrova::git

namespace kestrova::record {

template <>
struct Schema<git::SubmoduleListEntry> {
    using E = git::SubmoduleListEntry;
    static constexpr std::string_view type_name = "SubmoduleListEntry";
    static constexpr auto fields = record::fields(field("name", &E::name), field("path", &E::path),
                                                  field("url", &E::url), field("sha", &E::sha),
                                                  field("initialized", &E::initialized));
};

}  // namespace kestrova::record
