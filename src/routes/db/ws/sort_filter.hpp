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

// One item per non-blank text, or the first failure: "missing op",
// "unsafe column identifier: <column>" or "unknown op: <word>".
std::expected<std::vector<kestrova::db::browse::FilterItem>, std::string> parse_filter_items(
    const std::vector<std::string>& texts);

}  // namespace kestrova::routes::db::ws
