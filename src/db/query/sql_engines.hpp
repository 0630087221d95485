#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include "db/error.hpp"
#include "db/query/result_limits.hpp"
#include "db/query/result_set.hpp"
#include "record/raw_json.hpp"
#include "util/awaitable.hpp"
#include "util/cancellation_token.hpp"

namespace kestrova::db::driver {
class PostgresPool;
class MySqlPool;
class SqlitePool;
}  // namespace kestrova::db::driver

// The SQL engines. A text is split first (nothing runs when it does not
// parse); its statements then run in order on ONE pooled connection, so a
// transaction, a SET or a temporary table carries from one statement to the
// next. Every statement gets all parameters. A cancel stops the running
// statement on the server and the connection is not lent again.
namespace kestrova::db::query::sql {

using Params = std::vector<record::RawJson>;
using Outcome = std::expected<std::vector<ResultSet>, DbError>;

Task<Outcome> run_postgres(std::shared_ptr<driver::PostgresPool> pool, std::string_view text, const Params& params,
                           util::CancellationToken token, ResultLimits limits = {});
Task<Outcome> run_mysql(std::shared_ptr<driver::MySqlPool> pool, std::string_view text, const Params& params,
                        util::CancellationToken token, ResultLimits limits = {});
Task<Outcome> run_sqlite(std::shared_ptr<driver::SqlitePool> pool, std::string_view text, const Params& params,
                         util::CancellationToken token, ResultLimits limits = {});

// EXPLAIN of one statement, blocking (run them on the blocking pool). Each
// runs exactly the text given, as a single statement: PostgreSQL through the
// extended protocol, MySQL without multi-statements, SQLite refusing a second
// statement. Failures are driver errors with the driver's own message alone.
using ExplainOutcome = std::expected<nlohmann::ordered_json, DbError>;
// {"kind": "postgres-json", "plan": …}
ExplainOutcome explain_postgres(driver::PostgresPool& pool, const std::string& statement);
// {"kind": "mysql-traditional", "columns": […], "rows": […]}
ExplainOutcome explain_mysql(driver::MySqlPool& pool, const std::string& statement);
// {"kind": "sqlite-qp", "columns": […], "rows": […]}
ExplainOutcome explain_sqlite(driver::SqlitePool& pool, const std::string& statement);

}  // namespace kestrova::db::query::sql
