#pragma once

#include <expected>
#include <string_view>

#include <nlohmann/json.hpp>

#include "record/read_error.hpp"

namespace kestrova::record {

// Parses one JSON document: at most 128 levels of nesting, only white space
// after the value, text that is UTF-8. Objects keep their members in the order
// of first appearance; a key given twice keeps its first place and last value.
std::expected<nlohmann::ordered_json, ReadError> parse_document(std::string_view text);

}  // namespace kestrova::record
