#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "db/edit/records.hpp"
#include "db/edit/sql_builder.hpp"
#include "db/error.hpp"
#include "db/handle.hpp"

// Runs the edits of one request on an SQL engine in one transaction. Both
// functions block: call them on the blocking pool, holding the session's handle lock.
namespace kestrova::db::edit {

// postgres, mysql (MySQL and MariaDB alike), sqlite, mongo or redis.
DbDriver engine_code(const DbHandle& handle);

// The primary-key columns of the table, in key order; none when the table has
// no key or is not found (and for MongoDB and Redis). The server resolves the
// name as it will in the edit statements: a bare name through PostgreSQL's
// search_path, in MySQL's current database, SQLite's temp then main.
std::expected<std::vector<std::string>, DbError> read_table_keys(const DbHandle& handle, std::string_view table);

// Builds the statements again and runs them in order. A failing statement
// rolls everything back and ends the result with its error (the total is then
// 0); a builder refusal, or a failing begin or commit, is an error of the request.
std::expected<EditResult, DbError> execute_edit_statements(const DbHandle& handle, const std::vector<std::string>& keys,
                                                           std::string_view table, const std::vector<EditOp>& ops);

}  // namespace kestrova::db::edit
