/*
 * Gives filter operators their printable names and checks column names against a fixed ASCII set.
 */
#include "db/browse/items.hpp"

#include <algorithm>
#include <array>

namespace kestrova::db::browse {

std::string_view filter_op_name(FilterOp op) {
    // Indexed by the enumerator's value, so names and enumerators must keep the same order and
    // count.
    static constexpr std::array<std::string_view, 19> names = {
        "Eq",    "Ne",     "Lt",        "Lte",     "Gt",         "Gte",        "Like",     "NotLike",  "ILike", "In",
        "NotIn", "IsNull", "IsNotNull", "Between", "NotBetween", "StartsWith", "EndsWith", "Contains", "Regex",
    };
    return names[static_cast<std::size_t>(op)];
}

bool is_safe_column(std::string_view column) {
    auto allowed = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    };
    // all_of is true for an empty text, hence the separate check.
    return !column.empty() && std::ranges::all_of(column, allowed);
}

}  // namespace kestrova::db::browse
