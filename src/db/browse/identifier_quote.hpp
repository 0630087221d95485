#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "settings/database.hpp"

// Names from requests reach SQL text only through these quotings.
namespace kestrova::db::browse {

struct TableName {
    std::optional<std::string> schema;
    std::string table;
};

// Backticks on MySQL and MariaDB, double quotes elsewhere; the quote character
// inside is doubled and nothing else is touched, so "a.b" stays one identifier.
std::string quote_ident(settings::DbDriver driver, std::string_view identifier);

// Split at the first "." only: "a.b.c" is schema "a" and table "b.c".
TableName split_table_name(std::string_view table);

// The table text split as above, each part quoted and joined by ".".
std::string quote_qualified(settings::DbDriver driver, std::string_view table);

}  // namespace kestrova::db::browse
