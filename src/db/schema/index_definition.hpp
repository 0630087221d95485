#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::db::introspect {

struct IndexParts {
    std::vector<std::string> keys;
    std::vector<std::string> included;
};

// The key and included columns of a PostgreSQL CREATE INDEX text: each key
// reduced to its first word (sort order, collation and operator class
// dropped); the included ones from its INCLUDE list, else the key entries
// past `key_count` when the definition lists all `column_count` of them.
IndexParts split_index_definition(std::string_view definition, std::size_t key_count, std::size_t column_count);

}  // namespace kestrova::db::introspect
