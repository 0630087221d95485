#pragma once

// One line of a connection's favorites file.

#include <optional>
#include <string>

#include "record/schema.hpp"

namespace kestrova::db::favorites {

// One line of a connection's favorites file.
struct FavoriteEntry {
    std::string id;
    std::string name;
    std::string sql;
    std::string createdAt;
    std::optional<bool> pinned;
};

}  // namespace kestrova::db::favorites

namespace kestrova::record {

template <>
struct Schema<db::favorites::FavoriteEntry> {
    using R = db::favorites::FavoriteEntry;
    static constexpr std::string_view type_name = "FavoriteEntry";
    static constexpr auto fields = record::fields(
        field("id", &R::id, required), field("name", &R::name, required), field("sql", &R::sql, required),
        field("createdAt", &R::createdAt, required), field("pinned", &R::pinned, omit_if_absent));
};

}  // namespace kestrova::record
