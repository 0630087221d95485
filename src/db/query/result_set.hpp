#pragma once

// One statement's result, as every query engine (SQL, MongoDB, Redis) answers it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "record/schema.hpp"

namespace kestrova::db::query {

struct ResultSet {
    std::vector<std::string> columns;
    std::vector<std::vector<nlohmann::ordered_json>> rows;  // one JSON value per column
    std::uint64_t durationMs = 0;                           // whole milliseconds, truncated
    std::uint64_t rowCount = 0;
    std::optional<std::uint64_t> rowsAffected;  // no engine fills it today
};

}  // namespace kestrova::db::query

namespace kestrova::record {

template <>
struct Schema<db::query::ResultSet> {
    using R = db::query::ResultSet;
    static constexpr std::string_view type_name = "ResultSet";
    static constexpr auto fields = record::fields(field("columns", &R::columns), field("rows", &R::rows),
                                                  field("durationMs", &R::durationMs), field("rowCount", &R::rowCount),
                                                  field("rowsAffected", &R::rowsAffected));
};

}  // namespace kestrova::record
