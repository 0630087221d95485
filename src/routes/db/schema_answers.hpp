/*
 * Holds the answers of the diagram layout and table definition routes, with the schemas that turn
 * them into JSON.
 */
#pragma once

#include <cstddef>
#include <string>

#include "record/schema.hpp"
#include "settings/database.hpp"

namespace kestrova::routes::db {

// The answer of a diagram layout change.
struct ErLayoutResult {
    bool ok = true;
    // The full settings key, such as "7::shop", not just the database name.
    std::string key;
    // The number of positions saved; it stays 0 when a layout is deleted.
    std::size_t count = 0;
};

// A table's definition text.
struct DdlAnswer {
    std::string sql;
};

}  // namespace kestrova::routes::db

namespace kestrova::record {
template <>
struct Schema<routes::db::ErLayoutResult> {
    using R = routes::db::ErLayoutResult;
    static constexpr std::string_view type_name = "ErLayoutResult";
    static constexpr auto fields = record::fields(field("ok", &R::ok), field("key", &R::key),
                                                  field("count", &R::count));
};

template <>
struct Schema<routes::db::DdlAnswer> {
    using R = routes::db::DdlAnswer;
    static constexpr std::string_view type_name = "DdlAnswer";
    static constexpr auto fields = record::fields(field("sql", &R::sql));
};
}  // namespace kestrova::record
