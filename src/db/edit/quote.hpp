#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "settings/database.hpp"

// Names from requests placed in SQL text: quoted whole, the quote character doubled inside.
namespace kestrova::db::edit {

// Backticks on MySQL and MariaDB, double quotes elsewhere.
std::string quote_ident(settings::DbDriver driver, std::string_view name);

struct TableName {
    std::optional<std::string> schema;
    std::string table;
};

// Split at the first "."; the table part keeps any further dots.
TableName split_table_name(std::string_view text);

// The quoted schema, ".", the quoted table; or the quoted table alone.
std::string quote_table(settings::DbDriver driver, std::string_view text);

}  // namespace kestrova::db::edit
