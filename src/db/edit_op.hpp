#pragma once

// One change of the table edit route, as read from its body and applied by the
// edit builders and the Redis browser (so it sits beside both).

#include <optional>

#include "record/ordered_map.hpp"
#include "record/raw_json.hpp"
#include "record/schema.hpp"

namespace kestrova::db::edit {

enum class EditKind { update, insert, delete_ };

// One change of the table edit route.
struct EditOp {
    EditKind kind = EditKind::update;
    record::OrderedMap<record::RawJson> pkValues;
    record::OrderedMap<record::RawJson> set;
    record::OrderedMap<record::RawJson> rowFull;
    std::optional<record::OrderedMap<record::RawJson>> values;
};

}  // namespace kestrova::db::edit

namespace kestrova::record {

template <>
struct EnumSchema<db::edit::EditKind> {
    static constexpr std::array<std::string_view, 3> names = {"update", "insert", "delete"};
};
template <>
struct Schema<db::edit::EditOp> {
    using R = db::edit::EditOp;
    static constexpr std::string_view type_name = "EditOp";
    static constexpr auto fields = record::fields(field("kind", &R::kind), field("pkValues", &R::pkValues),
                                                  field("set", &R::set), field("rowFull", &R::rowFull),
                                                  field("values", &R::values));
};

}  // namespace kestrova::record
