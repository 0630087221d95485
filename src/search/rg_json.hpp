#pragma once

#include <optional>
#include <string_view>

#include "search/search_match.hpp"

namespace kestrova::search {

// How a match's line text loses its line end.
enum class LineEnd {
    strip_line_break,  // paged: one "\n" or "\r\n"
    strip_line_feeds,  // streamed: every trailing "\n"; a "\r" stays
};

struct JsonLineContext {
    std::string_view search_dir_text;
    std::string_view request_path;
    LineEnd line_end = LineEnd::strip_line_feeds;
    // rg reports a path or line that is not UTF-8 as base64 "bytes"; the paged
    // form shows them with replacement characters, the streamed form skips them.
    bool accept_bytes = false;
};

// One "match" record of rg's --json output as a match; nothing for any other
// line (other record types, malformed JSON, missing fields).
std::optional<SearchMatch> parse_rg_json_line(std::string_view line, const JsonLineContext& context);

// Whether parse_rg_json_line would find a match in a complete ("\n"-ended)
// line, told without reading the record whole, for matches that are only
// counted. `match` only for records in rg's own layout with text path and
// lines; `unsure` when only parse_rg_json_line can tell.
enum class QuickKind { match, not_match, unsure };
QuickKind quick_kind(std::string_view line);

}  // namespace kestrova::search
