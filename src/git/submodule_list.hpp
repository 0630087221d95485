#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "git/gitmodules.hpp"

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

// [{"name","path","url","sha","initialized"}, ...] in `.gitmodules` order; each
// entry takes the first status line of its path ("" and false without one),
// and an empty url is null.
nlohmann::ordered_json submodule_list_json(const std::vector<GitmoduleEntry>& entries,
                                           const std::vector<SubmoduleStatusLine>& lines);

}  // namespace kestrova::git
