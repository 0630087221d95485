#pragma once

#include "db/driver/postgres_module.hpp"

// The query engine's statement runs over libpq, in the PostgreSQL module
// (driver/postgres_module.hpp).
namespace kestrova::db::query::sql::postgres {

bool in_transaction(pg_conn* conn);

StatementOutcome execute(pg_conn* conn, const sql_parse::Statement& statement, const Params& params,
                         ResultBudget& budget);

ExplainOutcome explain(driver::PostgresLease& lease, const std::string& statement);

}  // namespace kestrova::db::query::sql::postgres
