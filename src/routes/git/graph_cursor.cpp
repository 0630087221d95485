/*
 * Only occupied lanes are written to the cursor text, as lane and hash pairs, and decoding
 * rebuilds the full lane table from them.
 */
#include "routes/git/graph_cursor.hpp"

#include "record/api.hpp"
#include "routes/git/requests.hpp"
#include "util/base64.hpp"
#include "util/utf8.hpp"

namespace kestrova::routes::git::log {

std::string encode_cursor(const kestrova::git::GraphCursor& cursor) {
    CursorPayload payload{cursor.head, {}, "forward"};
    for (std::size_t lane = 0; lane < cursor.lanes.size(); ++lane)
        if (cursor.lanes[lane]) payload.l.emplace_back(lane, *cursor.lanes[lane]);
    return util::base64url_encode(record::to_json_text(payload));
}

std::optional<kestrova::git::GraphCursor> decode_cursor(std::string_view text) {
    auto bytes = util::base64url_decode(text);
    if (!bytes || !utf8::is_valid(*bytes)) return std::nullopt;
    auto payload = record::from_text<CursorPayload>(*bytes);
    if (!payload) return std::nullopt;
    std::uint64_t top = 0;
    for (const auto& [lane, hash] : payload->l) top = std::max(top, lane);
    // Checked before the table is allocated, so a huge lane number in the text cannot demand a
    // huge table.
    if (top > max_cursor_lane) return std::nullopt;
    // Pairs for lanes 0 and 3 give four slots with 1 and 2 left empty; an empty list still gives
    // one slot.
    kestrova::git::GraphCursor cursor{std::move(payload->h), kestrova::git::LaneTable(top + 1)};
    for (auto& [lane, hash] : payload->l) cursor.lanes[lane] = std::move(hash);
    return cursor;
}

}  // namespace kestrova::routes::git::log
