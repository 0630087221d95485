#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "db/error.hpp"
#include "db/handle.hpp"
#include "db/schema/model.hpp"
#include "util/awaitable.hpp"

// The definition text of one table, for display only: SQLite's stored
// statements, MySQL's and MariaDB's SHOW CREATE TABLE, and for PostgreSQL a
// text composed from the schema description. Lines end in LF.
namespace kestrova::db::introspect {

// A PostgreSQL CREATE TABLE text with the table's indexes and triggers.
std::string build_table_ddl(std::string_view schema, std::string_view table_name, const TableSchema& table);

// `reference` is "table" or "qualifier.table" (split at the first dot); the
// qualifier names the schema (PostgreSQL) or database (MySQL), SQLite ignores
// it. The caller holds the session's handle lock.
Task<std::expected<std::string, DbError>> table_ddl(const DbHandle& handle, std::string reference);

}  // namespace kestrova::db::introspect
