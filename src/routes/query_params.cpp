/*
 * Splits a query string into decoded pairs and reads records of known keys from them. Splitting
 * comes before decoding, so an escaped '&' or '=' stays part of its text. Misfits come back as
 * finished 400 responses in the error side of std::expected, which a route can return as they are.
 */
#include "routes/query_params.hpp"

#include <algorithm>

#include "util/utf8.hpp"

namespace kestrova::routes {

namespace {

// Gives -1 for a character that is no hex digit, which form_decode tests for before it computes
// with the value.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string form_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both digits must be there: "%4" at the end or "%zz" is kept as written. "%2B" gives 2 *
        // 16 + 11 = 43, a '+' that stays one, since decoded bytes are not looked at again.
        if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i] == '+' ? ' ' : s[i]);
        }
    }
    // Repaired once at the end, because one character may span several escapes, as "%C3%A9" does.
    return utf8::to_lossy(out);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!query.empty()) {
        auto amp = query.find('&');
        // Without a further '&' this takes the whole rest. "a=1&&b" gives (a, 1) and (b, empty);
        // the empty part between is skipped.
        std::string_view part = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (part.empty()) continue;
        // The first '=' divides, so "a=b=c" has the key "a" and the value "b=c".
        auto eq = part.find('=');
        std::string_view key = part.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1);
        pairs.emplace_back(form_decode(key), form_decode(value));
    }
    return pairs;
}

http::Response query_rejection(std::string_view reason) {
    return http::text(400, "Failed to deserialize query string: " + std::string(reason));
}

std::expected<QueryRecord, http::Response> QueryRecord::read(std::string_view query,
                                                             std::initializer_list<std::string_view> keys) {
    // The list's array outlives this call, and the record keeps no view of it.
    return read(query, std::span(keys.begin(), keys.size()));
}

std::expected<QueryRecord, http::Response> QueryRecord::read(std::string_view query,
                                                             std::span<const std::string_view> keys) {
    QueryRecord record;
    for (auto& [key, value] : query_pairs(query)) {
        // Tested before the duplicate check, so a repeated unknown key is no error.
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) continue;
        // Keeps each key at most once in values_, so text() can stop at the first match.
        if (record.text(key)) return std::unexpected(query_rejection("duplicate field `" + key + "`"));
        record.values_.emplace_back(std::move(key), std::move(value));
    }
    return record;
}

std::optional<std::string> QueryRecord::text(std::string_view key) const {
    for (const auto& [k, v] : values_)
        if (k == key) return v;
    return std::nullopt;
}

std::expected<std::string, http::Response> QueryRecord::required_text(std::string_view key) const {
    auto value = text(key);
    if (!value) return std::unexpected(query_rejection("missing field `" + std::string(key) + "`"));
    return std::move(*value);
}

std::expected<bool, http::Response> QueryRecord::flag(std::string_view key) const {
    auto value = text(key);
    // The match is exact: "True", "1" and an empty value are refused.
    if (!value || *value == "false") return false;
    if (*value == "true") return true;
    return std::unexpected(query_rejection("provided string was not `true` or `false`"));
}

std::expected<std::optional<std::string>, http::Response> query_text(std::string_view query, std::string_view key) {
    auto record = QueryRecord::read(query, {key});
    if (!record) return std::unexpected(std::move(record.error()));
    // An absent key is a success holding nullopt; the error side is for a key given twice.
    return record->text(key);
}

}  // namespace kestrova::routes
