#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "record/schema.hpp"

namespace kestrova::search {

// Characters (code points) kept of a matching line.
inline constexpr std::size_t match_text_chars = 300;

struct SearchMatch {
    std::string path;  // relative to the project folder, '/'-separated
    std::uint32_t line = 0;
    std::string text;
};

// A path reported by rg made relative to the project: the search folder's
// prefix (or "./") and leading slashes removed, '\' turned into '/', and the
// request's folder put in front when it was given.
std::string normalise_match_path(std::string_view reported, std::string_view search_dir_text,
                                 std::string_view request_path);

}  // namespace kestrova::search

namespace kestrova::record {

template <>
struct Schema<search::SearchMatch> {
    using M = search::SearchMatch;
    static constexpr std::string_view type_name = "SearchMatch";
    static constexpr auto fields = record::fields(field("path", &M::path), field("line", &M::line),
                                                  field("text", &M::text));
};

}  // namespace kestrova::record
