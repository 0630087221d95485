#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/error.hpp"

namespace kestrova::db::query {

// The columns of a table made of documents: their keys in order of first
// appearance, each with its column number, counted against the cells the
// table will hold (one per row and column), so that a table too large to
// answer fails before it is built.
class DocumentColumns {
public:
    DocumentColumns(std::size_t rows, std::uint64_t max_cells) : rows_(rows), max_cells_(max_cells) {}

    // Adds a key not seen before as the last column; false once the table
    // would hold more than max_cells cells.
    bool add(std::string_view key);
    // The column of a key added before.
    std::size_t column_of(std::string_view key) const { return numbers_.find(key)->second; }
    std::size_t size() const { return names_.size(); }
    std::vector<std::string> take_names() && { return std::move(names_); }

    // The driver error, after `lead`, of a table past the bound.
    DbError too_many_cells(std::string_view lead) const;

private:
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    };

    std::size_t rows_;
    std::uint64_t max_cells_;
    std::vector<std::string> names_;
    std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> numbers_;
};

}  // namespace kestrova::db::query
