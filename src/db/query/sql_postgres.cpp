/*
 * Connects PostgreSQL to the shared statement runner: the engine type forwards each leased
 * connection to the driver module, and run_postgres hands that type to run_statements, which
 * parses, leases and loops. Explaining bypasses the runner: it leases straight from the pool and
 * returns the module's answer.
 */
#include "db/driver/postgres_module.hpp"
#include "db/query/sql_run.hpp"

namespace kestrova::db::query::sql {

namespace {

// The statements themselves run in the PostgreSQL module.
struct PostgresEngine {
    using Lease = driver::PostgresLease;

    // run_statements relies on this after a failure and after the last statement: true makes it
    // discard the connection.
    static bool in_transaction(Lease& lease) { return driver::postgres_module().in_transaction(lease.get()); }

    static StatementOutcome execute(Lease& lease, const sql_parse::Statement& statement, const Params& params,
                                    ResultBudget& budget) {
        return driver::postgres_module().execute(lease.get(), statement, params, budget);
    }
};

}  // namespace

ExplainOutcome explain_postgres(driver::PostgresPool& pool, const std::string& statement) {
    auto lease = pool.lease();
    if (!lease) return std::unexpected(std::move(lease.error()));
    return driver::postgres_module().explain(*lease, statement);
}

Task<Outcome> run_postgres(std::shared_ptr<driver::PostgresPool> pool, std::string_view text, const Params& params,
                           util::CancellationToken token, ResultLimits limits) {
    co_return co_await run_statements<PostgresEngine>(std::move(pool), sql_parse::Dialect::postgres, text, params,
                                                      std::move(token), limits);
}

}  // namespace kestrova::db::query::sql
