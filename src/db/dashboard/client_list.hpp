#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

// The Redis INFO and CLIENT LIST texts as the dashboard shows them.
namespace kestrova::db::dashboard {

// One "key=value" pair per blank-separated token of the line, values as
// strings; a token without "=" is skipped and a repeated key keeps its first
// place with the later value.
nlohmann::ordered_json parse_client_list_line(std::string_view line);

// One entry per line of the reply (CRLF or LF; no entry for a final empty piece).
nlohmann::ordered_json parse_client_list(std::string_view reply);

// Key and value of every line holding ":", split at the first one; section
// headers and blank lines give nothing.
nlohmann::ordered_json parse_info(std::string_view reply);

}  // namespace kestrova::db::dashboard
