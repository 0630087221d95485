#pragma once

#include <algorithm>
#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrova::db::query::mongo {

// Whether `object` is an Extended JSON wrapper ({"$oid": ...}, {"$date": ...}),
// which stands for one BSON value, told by its first key.
inline bool is_extended_json_wrapper(const nlohmann::ordered_json& object) {
    constexpr std::array<std::string_view, 15> wrapper_keys = {
        "$oid",          "$date",          "$numberLong", "$numberInt",
        "$numberDouble", "$numberDecimal", "$binary",     "$regularExpression",
        "$timestamp",    "$symbol",        "$code",       "$dbPointer",
        "$minKey",       "$maxKey",        "$undefined"};
    if (!object.is_object() || object.empty()) return false;
    return std::ranges::find(wrapper_keys, object.begin().key()) != wrapper_keys.end();
}

}  // namespace kestrova::db::query::mongo
