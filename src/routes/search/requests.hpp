/*
 * Describes the JSON body of the paged search and the schema that ties each JSON key to its
 * member. Only q is marked required.
 */
#pragma once

// Bodies of the search routes.

#include <cstdint>
#include <optional>
#include <string>

#include "record/schema.hpp"

namespace kestrova::routes::search {

// POST /api/projects/{id}/search-in-path
struct SearchInPathRequest {
    // An empty text is no error: the handler answers it with an empty page before it looks up the
    // project.
    std::string q;
    std::optional<std::string> path;
    bool caseSensitive = false;
    bool regex = false;
    bool wholeWord = false;
    std::optional<std::string> fileMask;
    std::uint64_t offset = 0;
    // The handler lowers this to the page maximum, so a larger value is cut, not refused.
    std::uint64_t limit = 200;
};

}  // namespace kestrova::routes::search

namespace kestrova::record {

template <>
struct Schema<routes::search::SearchInPathRequest> {
    using R = routes::search::SearchInPathRequest;
    static constexpr std::string_view type_name = "SearchInPathRequest";
    static constexpr auto fields = record::fields(field("q", &R::q, required), field("path", &R::path),
                                                  field("caseSensitive", &R::caseSensitive), field("regex", &R::regex),
                                                  field("wholeWord", &R::wholeWord), field("fileMask", &R::fileMask),
                                                  field("offset", &R::offset), field("limit", &R::limit));
};

}  // namespace kestrova::record
