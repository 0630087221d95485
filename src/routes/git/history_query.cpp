/*
 * Reads typed query values, and folds a query's values into one number for use as a cache key.
 * Readers have three outcomes: a value, nothing for an absent key, or a finished rejection. The
 * digest depends on the order of the add calls, so equal queries must be added in the same order.
 */
#include "routes/git/history_query.hpp"

#include <charconv>

namespace kestrova::routes::git {

std::expected<std::optional<bool>, http::Response> optional_flag(const QueryRecord& query, std::string_view key) {
    const auto value = query.text(key);
    if (!value) return std::nullopt;
    if (*value == "true") return true;
    if (*value == "false") return false;
    return std::unexpected(query_rejection("provided string was not `true` or `false`"));
}

std::expected<std::optional<std::uint32_t>, http::Response> optional_u32(const QueryRecord& query,
                                                                         std::string_view key) {
    const auto value = query.text(key);
    if (!value) return std::nullopt;
    std::uint32_t number = 0;
    const char* end = value->data() + value->size();
    const auto [stop, error] = std::from_chars(value->data(), end, number);
    // "12x" stops before the end and is an invalid digit, while "4294967296" is read whole and
    // falls through to the range error below.
    if (value->empty() || stop != end || (*value)[0] == '-' || error == std::errc::invalid_argument)
        return std::unexpected(query_rejection(std::string(key) + ": invalid digit found in string"));
    if (error == std::errc::result_out_of_range)
        return std::unexpected(query_rejection(std::string(key) + ": number too large to fit in target type"));
    return number;
}

void QueryDigest::mix(std::string_view bytes) {
    for (unsigned char c : bytes) {
        // XOR before multiplication is the FNV-1a order; the unsigned product wraps modulo 2^64.
        state_ ^= c;
        state_ *= 0x100000001b3ull;
    }
}

QueryDigest& QueryDigest::add(const std::optional<std::string>& value) {
    if (!value) {
        // The explicit length keeps the zero byte, which a plain literal would lose.
        mix(std::string_view("\0", 1));
        return *this;
    }
    // The length keeps neighbours apart: "ab","c" mixes 2:ab then 1:c, but "a","bc" mixes 1:a then
    // 2:bc.
    const std::string length = std::to_string(value->size());
    mix("\1");
    mix(length);
    mix(":");
    mix(*value);
    return *this;
}

QueryDigest& QueryDigest::add(std::optional<bool> value) {
    mix(!value ? std::string_view("\0", 1) : *value ? "\1t" : "\1f");
    return *this;
}

QueryDigest& QueryDigest::add(std::optional<std::uint32_t> value) {
    if (!value) {
        mix(std::string_view("\0", 1));
        return *this;
    }
    mix("\1");
    mix(std::to_string(*value));
    mix(";");
    return *this;
}

}  // namespace kestrova::routes::git
