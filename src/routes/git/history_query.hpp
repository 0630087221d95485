#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "http/response.hpp"
#include "routes/query_params.hpp"

// Reading the history routes' query keys, and the digest of a whole query
// that keys the history cache.
namespace kestrova::routes::git {

// "true" or "false"; nothing when absent.
std::expected<std::optional<bool>, http::Response> optional_flag(const QueryRecord& query, std::string_view key);
// A decimal unsigned 32-bit number; nothing when absent.
std::expected<std::optional<std::uint32_t>, http::Response> optional_u32(const QueryRecord& query,
                                                                         std::string_view key);

// A 64-bit digest of values in order, where an absent value differs from
// every present one.
class QueryDigest {
public:
    QueryDigest& add(const std::optional<std::string>& value);
    QueryDigest& add(std::optional<bool> value);
    QueryDigest& add(std::optional<std::uint32_t> value);
    std::uint64_t value() const { return state_; }

private:
    void mix(std::string_view bytes);
    std::uint64_t state_ = 0xcbf29ce484222325ull;
};

}  // namespace kestrova::routes::git
