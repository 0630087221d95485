#pragma once

#include <memory>

#include <nlohmann/json_fwd.hpp>

namespace kestrova::record {

// Any JSON value kept exactly as read (objects keep their member order). The
// value is immutable and shared, so copying a record that holds one is cheap.
class RawJson {
public:
    RawJson() = default;  // JSON null
    explicit RawJson(nlohmann::ordered_json value);

    bool is_null() const { return !value_; }
    // The value; JSON null when is_null().
    const nlohmann::ordered_json& get() const;

    friend bool operator==(const RawJson& a, const RawJson& b);

private:
    std::shared_ptr<const nlohmann::ordered_json> value_;
};

}  // namespace kestrova::record
