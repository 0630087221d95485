#pragma once

#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/response.hpp"

namespace kestrova::routes {

// The key/value pairs of a query string in order, form-decoded ('+' is a
// space, percent escapes decoded, invalid UTF-8 replaced); a part without '='
// has the empty value.
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query);

// A query read as a record of named keys: other keys are ignored, and a known
// key given twice is refused like every other misfit, with status 400 and
// "Failed to deserialize query string: " and the reason.
class QueryRecord {
public:
    static std::expected<QueryRecord, http::Response> read(std::string_view query,
                                                           std::initializer_list<std::string_view> keys);
    static std::expected<QueryRecord, http::Response> read(std::string_view query,
                                                           std::span<const std::string_view> keys);

    std::optional<std::string> text(std::string_view key) const;
    std::expected<std::string, http::Response> required_text(std::string_view key) const;
    // "true" or "false"; false when absent.
    std::expected<bool, http::Response> flag(std::string_view key) const;

private:
    std::vector<std::pair<std::string, std::string>> values_;
};

http::Response query_rejection(std::string_view reason);

// One key of a query, read as QueryRecord reads it.
std::expected<std::optional<std::string>, http::Response> query_text(std::string_view query, std::string_view key);

}  // namespace kestrova::routes
