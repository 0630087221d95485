#include "db/query/document_columns.hpp"

#include <fmt/format.h>

namespace kestrova::db::query {

bool DocumentColumns::add(std::string_view key) {
    if (numbers_.contains(key)) return true;
    numbers_.emplace(std::string(key), names_.size());
    names_.emplace_back(key);
    return rows_ * names_.size() <= max_cells_;
}

// Counting stops at the key that passes the bound, so the count is a floor.
DbError DocumentColumns::too_many_cells(std::string_view lead) const {
    return DbError::driver(fmt::format("{}the documents have at least {} distinct keys: more than {} cells", lead,
                                       names_.size(), max_cells_));
}

}  // namespace kestrova::db::query
