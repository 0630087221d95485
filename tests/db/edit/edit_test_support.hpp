#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/edit_op.hpp"
#include "record/api.hpp"
#include "routes/db/requests.hpp"

namespace kestrova::db::edit::test {

// The ops of an edit body written as JSON text, read as the route reads them.
inline std::vector<EditOp> ops_of(const nlohmann::json& edits) {
    auto body = record::from_text<kestrova::routes::db::EditBody>(nlohmann::json{{"edits", edits}}.dump());
    EXPECT_TRUE(body) << body.error().message();
    return body ? std::move(body->edits) : std::vector<EditOp>{};
}

inline EditOp op_of(const nlohmann::json& op) { return ops_of(nlohmann::json::array({op})).at(0); }

inline nlohmann::json params_json(const std::vector<record::RawJson>& params) {
    auto out = nlohmann::json::array();
    for (const auto& p : params) out.push_back(nlohmann::json::parse(p.get().dump()));
    return out;
}

}  // namespace kestrova::db::edit::test
