#pragma once

#include <memory>
#include <string>

#include "db/driver/postgres.hpp"
#include "db/query/sql_run.hpp"
#include "platform/module.hpp"

// The PostgreSQL module: the code of ours that speaks libpq (the pool,
// db/driver/postgres_client.cpp, and the statement runs of the query engine,
// db/query/postgres_statements.cpp), loaded when the first PostgreSQL
// connection is made. libpq brings two dozen libraries (Kerberos, LDAP, SASL,
// GnuTLS) that a start should not load.
namespace kestrova::db::driver {

struct PostgresModule {
    static constexpr platform::ModuleSpec module{"postgres", "the PostgreSQL client (libpq)", "libpq5"};

    std::expected<std::shared_ptr<PostgresPool>, DbError> (*connect)(const ConnectTarget& target);
    std::expected<PgResultRows, DbError> (*select_result_on)(pg_conn* conn, std::string_view sql,
                                                             const std::vector<Param>& params);
    // Whether a transaction block is open on the connection.
    bool (*in_transaction)(pg_conn* conn);
    // Runs one statement of a query text as typed, rows counted in `budget`.
    query::sql::StatementOutcome (*execute)(pg_conn* conn, const query::sql_parse::Statement& statement,
                                            const query::sql::Params& params, query::sql::ResultBudget& budget);
    // The JSON plan of an EXPLAIN statement.
    query::sql::ExplainOutcome (*explain)(PostgresLease& lease, const std::string& statement);
};

// The loaded module. Every connection comes from a pool that connect() made
// through it, so a caller holding one finds it loaded.
const PostgresModule& postgres_module();

}  // namespace kestrova::db::driver
