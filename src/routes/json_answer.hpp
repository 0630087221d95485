#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "http/response.hpp"

namespace kestrova::routes {

// Compact JSON text; texts that are not UTF-8 (names read from the disk) show
// replacement characters instead of failing the answer.
inline std::string json_text(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

inline http::Response json_answer(unsigned status, const nlohmann::ordered_json& value) {
    return http::json_text(status, json_text(value));
}

}  // namespace kestrova::routes
