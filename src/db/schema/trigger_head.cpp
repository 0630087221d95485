/*
 * Finds the timing and event of an SQLite trigger by scanning its CREATE TRIGGER text, without a
 * full parser. read_trigger_head works on an upper-cased copy, cuts off everything up to the end
 * of the trigger's name and everything from BEGIN on, then looks for the event and, before it, the
 * timing. The cuts must come first, because a name or a body statement may hold the same words.
 */
#include "db/schema/trigger_head.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "util/case_mapping.hpp"

namespace kestrova::db::introspect {

namespace {

std::string upper_case(std::string_view sql) { return text::map_case(sql, text::CaseMapping::upper, nullptr); }

// Bytes from 0x80 on count as part of a name, so non-ASCII letters in UTF-8 do not end a word. The
// cast is needed because isalnum is undefined for most negative values.
bool identifier_byte(char c) {
    const auto b = static_cast<unsigned char>(c);
    return std::isalnum(b) || b == '_' || b == '$' || b >= 0x80;
}

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Where `word` first stands as a whole word in `text` from `from` on.
std::size_t find_word(std::string_view text, std::string_view word, std::size_t from = 0) {
    for (auto at = text.find(word, from); at != std::string_view::npos; at = text.find(word, at + 1)) {
        const bool starts = at == 0 || !identifier_byte(text[at - 1]);
        const auto end = at + word.size();
        const bool ends = end == text.size() || !identifier_byte(text[end]);
        // INSERT in INSERT_LOG is refused, as the underscore continues the word, and the search
        // goes on one byte further.
        if (starts && ends) return at;
    }
    return std::string_view::npos;
}

std::size_t skip_spaces(std::string_view text, std::size_t at) {
    while (at < text.size() && is_space(text[at])) ++at;
    return at;
}

// Past one name: quoted ("", ``, [] or '') with doubled quotes, or bare.
std::size_t skip_name_part(std::string_view text, std::size_t at) {
    if (at >= text.size()) return at;
    const char open = text[at];
    const char close = open == '[' ? ']' : open;
    if (open == '"' || open == '`' || open == '[' || open == '\'') {
        for (std::size_t i = at + 1; i < text.size(); ++i) {
            if (text[i] != close) continue;
            // A doubled quote stands for one quote inside the name, so "a""b" is skipped whole; a
            // bracketed name has no such doubling.
            if (close != ']' && i + 1 < text.size() && text[i + 1] == close) {
                ++i;
                continue;
            }
            return i + 1;
        }
        return text.size();
    }
    while (at < text.size() && identifier_byte(text[at])) ++at;
    return at;
}

// Where the text after the trigger's (possibly qualified) name begins.
std::size_t after_name(std::string_view upper) {
    auto at = find_word(upper, "TRIGGER");
    if (at == std::string_view::npos) return 0;
    at = skip_spaces(upper, at + 7);
    if (upper.substr(at).starts_with("IF")) {
        const auto exists = find_word(upper, "EXISTS", at);
        if (exists != std::string_view::npos) at = skip_spaces(upper, exists + 6);
    }
    at = skip_name_part(upper, at);
    const auto dot = skip_spaces(upper, at);
    // In main.log the first part is the schema, so the part after the dot is skipped too; spaces
    // may stand around the dot.
    if (dot < upper.size() && upper[dot] == '.') at = skip_name_part(upper, skip_spaces(upper, dot + 1));
    return at;
}

// The listed word standing first in `head`, with its place.
std::pair<std::string, std::size_t> earliest(std::string_view head, std::initializer_list<std::string_view> words) {
    std::pair<std::string, std::size_t> found{std::string(), std::string_view::npos};
    for (auto word : words) {
        const auto at = find_word(head, word);
        // Strictly less, so a word that is not found never replaces the result, npos being the
        // largest value.
        if (at < found.second) found = {std::string(word), at};
    }
    return found;
}

}  // namespace

TriggerHead read_trigger_head(std::string_view sql) {
    const std::string upper = upper_case(sql);
    std::string_view head(upper);
    head.remove_prefix(after_name(head));
    head = head.substr(0, find_word(head, "BEGIN"));
    TriggerHead out;
    auto [event, event_at] = earliest(head, {"INSERT", "UPDATE", "DELETE"});
    out.event = std::move(event);
    // Only the text before the event is searched; with no event, event_at is npos and the whole
    // head is.
    auto [timing, timing_at] = earliest(head.substr(0, event_at), {"INSTEAD OF", "BEFORE", "AFTER"});
    out.timing = std::move(timing);
    return out;
}

}  // namespace kestrova::db::introspect
