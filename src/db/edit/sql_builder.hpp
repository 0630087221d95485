#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "db/edit/records.hpp"
#include "db/edit_op.hpp"
#include "db/error.hpp"
#include "settings/database.hpp"

// One parameterised statement per grid edit op on the SQL engines. Values
// only ever travel as bound parameters; names only through quote_ident. The
// builders are pure, so the preview and the executor build the same text.
namespace kestrova::db::edit {

using settings::DbDriver;

struct BuiltStatement {
    std::string sql;
    std::vector<record::RawJson> params;
};

struct SqlStrategies {
    EditStrategy update = EditStrategy::primary_key;
    EditStrategy remove = EditStrategy::primary_key;
};

SqlStrategies choose_sql_strategies(const std::vector<std::string>& keys, DbDriver driver);

std::expected<BuiltStatement, DbError> build_delete(DbDriver driver, std::string_view table, const EditOp& op,
                                                    EditStrategy strategy, const std::vector<std::string>& keys);
std::expected<BuiltStatement, DbError> build_insert(DbDriver driver, std::string_view table, const EditOp& op);
std::expected<BuiltStatement, DbError> build_update(DbDriver driver, std::string_view table, const EditOp& op,
                                                    EditStrategy strategy, const std::vector<std::string>& keys);

// The statement of one op by its kind, with the request's strategies.
std::expected<BuiltStatement, DbError> build_statement(DbDriver driver, std::string_view table, const EditOp& op,
                                                       SqlStrategies strategies, const std::vector<std::string>& keys);

// The SQL plan of a request: one statement per op, the strategy and the warning.
std::expected<EditPreview, DbError> plan_sql_edits(DbDriver driver, std::string_view table,
                                                   const std::vector<EditOp>& ops,
                                                   const std::vector<std::string>& keys);

}  // namespace kestrova::db::edit
