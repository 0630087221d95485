#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/error.hpp"
#include "db/handle.hpp"
#include "util/awaitable.hpp"

// The navigation of the database browser: the server's databases, the
// connection's tables as "schema.table", and the column descriptions of one
// table. The caller holds the session's handle lock for the whole call.
namespace kestrova::db::browse {

Task<std::expected<std::vector<std::string>, DbError>> list_databases(DbHandle handle);

// Base tables of every user schema, schemas and then tables in byte order; views are left out.
Task<std::expected<std::vector<std::string>, DbError>> list_tables(DbHandle handle);

// The column objects of `table` ("schema.table" or a bare name). A qualifier
// that names no schema looks in the first schema, except on Postgres, where it
// answers none (the table is not found) and a bare name resolves as the
// server's search_path does. A missing table has no columns.
Task<std::expected<std::optional<nlohmann::ordered_json>, DbError>> list_columns(DbHandle handle, std::string table);

}  // namespace kestrova::db::browse
