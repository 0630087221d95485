/*
 * Splits the text of an index definition into key columns and included columns. The keys come from
 * the first parenthesised list. The included ones come from an INCLUDE clause or, when none is
 * found, from the tail of the key list, cut off by the counts the caller passes.
 */
#include "db/schema/index_definition.hpp"

#include "util/unicode_text.hpp"

namespace kestrova::db::introspect {

namespace {

// An empty text gives one empty piece and "a,,b" gives three, so the callers drop empty pieces
// themselves. The pieces are views into text and live no longer than it does.
std::vector<std::string_view> split_commas(std::string_view text) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const auto comma = text.find(',');
        pieces.push_back(text.substr(0, comma));
        if (comma == std::string_view::npos) return pieces;
        text.remove_prefix(comma + 1);
    }
}

// The first run of characters that are not white space.
std::string_view first_word(std::string_view piece) {
    std::size_t i = 0;
    while (i < piece.size()) {
        const auto space = text::white_space_length(piece, i);
        if (space == 0) break;
        i += space;
    }
    std::size_t end = i;
    while (end < piece.size() && text::white_space_length(piece, end) == 0) ++end;
    return piece.substr(i, end - i);
}

// Keeps the first word of each entry. In "(lower(name), id DESC)" the depth runs 1, 2, 1, 0, so
// the list closes at the last parenthesis and the keys are "lower(name)" and "id".
std::vector<std::string> key_list(std::string_view definition) {
    const auto open = definition.find('(');
    if (open == std::string_view::npos) return {};
    std::size_t depth = 0;
    std::size_t close = std::string_view::npos;
    for (std::size_t i = open; i < definition.size(); ++i) {
        if (definition[i] == '(') ++depth;
        if (definition[i] == ')' && --depth == 0) {
            close = i;
            break;
        }
    }
    if (close == std::string_view::npos || close == open + 1) return {};
    std::vector<std::string> keys;
    for (auto piece : split_commas(definition.substr(open + 1, close - open - 1)))
        if (auto word = first_word(piece); !word.empty()) keys.emplace_back(word);
    return keys;
}

std::size_t find_ascii_nocase(std::string_view text, std::string_view needle) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    // Adding to i, rather than subtracting the sizes, keeps the unsigned arithmetic from wrapping
    // when the needle is longer than the text.
    for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
        std::size_t j = 0;
        while (j < needle.size() && lower(text[i + j]) == lower(needle[j])) ++j;
        if (j == needle.size()) return i;
    }
    return std::string_view::npos;
}

}  // namespace

IndexParts split_index_definition(std::string_view definition, std::size_t key_count, std::size_t column_count) {
    IndexParts parts{key_list(definition), {}};
    constexpr std::string_view include = " INCLUDE (";
    if (const auto at = find_ascii_nocase(definition, include); at != std::string_view::npos) {
        const auto start = at + include.size();
        if (const auto close = definition.find(')', start); close != std::string_view::npos) {
            for (auto piece : split_commas(definition.substr(start, close - start)))
                if (auto name = text::trim_white_space(piece); !name.empty()) parts.included.emplace_back(name);
            return parts;
        }
    }
    // Applied only when the counts agree: with 3 columns, 2 keys and the list a, b, c, the keys
    // become a, b and the included part c. The tail must be copied before the resize drops it.
    if (column_count > key_count && parts.keys.size() == column_count) {
        parts.included.assign(parts.keys.begin() + static_cast<std::ptrdiff_t>(key_count), parts.keys.end());
        parts.keys.resize(key_count);
    }
    return parts;
}

}  // namespace kestrova::db::introspect
