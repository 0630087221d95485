#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace kestrova::search {

// Characters (code points) kept of a matching line.
inline constexpr std::size_t match_text_chars = 300;

struct SearchMatch {
    std::string path;  // relative to the project folder, '/'-separated
    std::uint32_t line = 0;
    std::string text;
};

// {"path":..,"line":..,"text":..}
nlohmann::ordered_json to_json(const SearchMatch& match);

// A path reported by rg made relative to the project: the search folder's
// prefix (or "./") and leading slashes removed, '\' turned into '/', and the
// request's folder put in front when it was given.
std::string normalise_match_path(std::string_view reported, std::string_view search_dir_text,
                                 std::string_view request_path);

}  // namespace kestrova::search
