#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "git/graph_page.hpp"

// The paging cursor of the commit graph: URL-safe Base64 without padding over
// the compact JSON {"h": last hash, "l": [[lane, awaited hash], ...], "d": "forward"}.
namespace kestrova::routes::git::log {

// The largest lane index a cursor may name: the lane table is sized by it.
inline constexpr std::uint64_t max_cursor_lane = 10'000;

std::string encode_cursor(const kestrova::git::GraphCursor& cursor);

// Nothing for a text that is not such a cursor, or names a lane above the bound.
std::optional<kestrova::git::GraphCursor> decode_cursor(std::string_view text);

}  // namespace kestrova::routes::git::log
