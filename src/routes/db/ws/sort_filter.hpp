#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/browse/items.hpp"

// Readers of the grid's sort text ("name:desc,id") and filter item texts
// ("price:gte:10"), shared by the database WebSocket and the table routes.
namespace kestrova::routes::db::ws {

// Pieces that are not valid sort keys are dropped; never fails.
std::vector<kestrova::db::browse::SortItem> parse_sort(std::optional<std::string_view> text);

// Why a filter item text does not read.
struct FilterError {
    enum class Kind { missing_op, unsafe_column, unknown_op };
    Kind kind = Kind::missing_op;
    std::string detail;  // the column or the operator word as written

    // "missing op", "unsafe column identifier: <column>" or "unknown op: <word>".
    std::string message() const;
    bool operator==(const FilterError&) const = default;
};

// One item per non-blank text, or the first failure.
std::expected<std::vector<kestrova::db::browse::FilterItem>, FilterError> parse_filter_items(
    const std::vector<std::string>& texts);

}  // namespace kestrova::routes::db::ws
