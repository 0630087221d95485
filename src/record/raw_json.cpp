/*
 * Holds a non-null JSON value behind a shared pointer, and null as no pointer at all.
 */
#include "record/raw_json.hpp"

#include <nlohmann/json.hpp>

namespace kestrova::record {

RawJson::RawJson(nlohmann::ordered_json value) {
    if (!value.is_null()) value_ = std::make_shared<const nlohmann::ordered_json>(std::move(value));
}

const nlohmann::ordered_json& RawJson::get() const {
    // Static, so the returned reference outlives the call.
    static const nlohmann::ordered_json null_value;
    return value_ ? *value_ : null_value;
}

bool operator==(const RawJson& a, const RawJson& b) { return a.get() == b.get(); }

}  // namespace kestrova::record
