/*
 * Turns sort and filter texts into typed items for the page statement. Both parsers cut views out
 * of the caller's text, pass the column name through is_safe_column and copy into strings only
 * what they keep. They part ways on bad input: parse_sort skips the piece and reads on, while
 * parse_filter_items gives up at the first bad text and returns a FilterError, whose message() the
 * socket sends to the browser.
 */
#include "routes/db/ws/sort_filter.hpp"

#include <utility>

#include "util/unicode_text.hpp"

namespace kestrova::routes::db::ws {

namespace {

using kestrova::db::browse::FilterItem;
using kestrova::db::browse::FilterOp;
using kestrova::db::browse::SortDirection;
using kestrova::db::browse::SortItem;

// Folds ASCII letters by hand, so the locale plays no part: "DESC" matches. Nothing is trimmed
// here, so the " desc" of "name: desc" has five characters and does not match.
bool is_desc(std::string_view direction) {
    if (direction.size() != 4) return false;
    constexpr std::string_view desc = "desc";
    for (std::size_t i = 0; i < 4; ++i) {
        char c = direction[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != desc[i]) return false;
    }
    return true;
}

std::optional<SortItem> sort_item(std::string_view piece) {
    piece = text::trim_white_space(piece);
    if (piece.empty()) return std::nullopt;
    const auto colon = piece.find(':');
    // Without a colon, find gives npos and substr takes the whole piece as the column.
    const std::string_view column = piece.substr(0, colon);
    if (!kestrova::db::browse::is_safe_column(column)) return std::nullopt;
    // Any direction other than "desc" sorts ascending: "name:down" reads like "name".
    const bool desc = colon != std::string_view::npos && is_desc(piece.substr(colon + 1));
    return SortItem{std::string(column), desc ? SortDirection::Desc : SortDirection::Asc};
}

// The match is exact and case-sensitive, unlike the sort direction: "gte" is found, "GTE" is not.
std::optional<FilterOp> filter_op(std::string_view word) {
    static constexpr std::pair<std::string_view, FilterOp> words[] = {
        {"eq", FilterOp::Eq},
        {"ne", FilterOp::Ne},
        {"lt", FilterOp::Lt},
        {"lte", FilterOp::Lte},
        {"gt", FilterOp::Gt},
        {"gte", FilterOp::Gte},
        {"like", FilterOp::Like},
        {"notlike", FilterOp::NotLike},
        {"not_like", FilterOp::NotLike},
        {"ilike", FilterOp::ILike},
        {"in", FilterOp::In},
        {"notin", FilterOp::NotIn},
        {"not_in", FilterOp::NotIn},
        {"isnull", FilterOp::IsNull},
        {"is_null", FilterOp::IsNull},
        {"isnotnull", FilterOp::IsNotNull},
        {"is_not_null", FilterOp::IsNotNull},
        {"between", FilterOp::Between},
        {"notbetween", FilterOp::NotBetween},
        {"not_between", FilterOp::NotBetween},
        {"startswith", FilterOp::StartsWith},
        {"starts_with", FilterOp::StartsWith},
        {"endswith", FilterOp::EndsWith},
        {"ends_with", FilterOp::EndsWith},
        {"contains", FilterOp::Contains},
        {"regex", FilterOp::Regex},
    };
    for (const auto& [text, op] : words)
        if (text == word) return op;
    return std::nullopt;
}

}  // namespace

std::vector<SortItem> parse_sort(std::optional<std::string_view> text) {
    std::vector<SortItem> items;
    if (!text) return items;
    std::string_view rest = *text;
    while (true) {
        const auto comma = rest.find(',');
        // Blank pieces drop out here, so "name:desc,,id" gives two items, name descending and then
        // id ascending. The order of the text is kept.
        if (auto item = sort_item(rest.substr(0, comma))) items.push_back(std::move(*item));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return items;
}

std::string FilterError::message() const {
    switch (kind) {
    case Kind::missing_op: return "missing op";
    case Kind::unsafe_column: return "unsafe column identifier: " + detail;
    case Kind::unknown_op: return "unknown op: " + detail;
    }
    // Reached only if kind holds none of the listed values.
    return detail;
}

std::expected<std::vector<FilterItem>, FilterError> parse_filter_items(const std::vector<std::string>& texts) {
    using Kind = FilterError::Kind;
    std::vector<FilterItem> items;
    for (const auto& raw : texts) {
        const std::string_view item = text::trim_white_space(raw);
        if (item.empty()) continue;
        const auto first = item.find(':');
        if (first == std::string_view::npos) return std::unexpected(FilterError{Kind::missing_op});
        const std::string_view column = item.substr(0, first);
        if (!kestrova::db::browse::is_safe_column(column))
            return std::unexpected(FilterError{Kind::unsafe_column, std::string(column)});
        // Only the first two colons split, so a value may hold more: "at:eq:10:30" gives column
        // "at", word "eq" and value "10:30".
        const std::string_view after = item.substr(first + 1);
        const auto second = after.find(':');
        const std::string_view word = after.substr(0, second);
        const auto op = filter_op(word);
        if (!op) return std::unexpected(FilterError{Kind::unknown_op, std::string(word)});
        // Without a second colon the value is empty, which lets "name:isnull" read.
        const std::string_view value = second == std::string_view::npos ? std::string_view{} : after.substr(second + 1);
        items.push_back(FilterItem{std::string(column), *op, std::string(value)});
    }
    return items;
}

}  // namespace kestrova::routes::db::ws
