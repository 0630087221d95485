#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <vector>

#include "db/error.hpp"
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

// What one request may hold in memory over all its result sets; beyond it the
// request fails with a clear error instead of exhausting the process.
struct ResultLimits {
    std::uint64_t max_rows = 1'000'000;
    std::uint64_t max_bytes = 512ull * 1024 * 1024;
};

using Params = std::vector<record::RawJson>;
using Outcome = std::expected<std::vector<ResultSet>, DbError>;

Task<Outcome> run_postgres(std::shared_ptr<driver::PostgresPool> pool, std::string_view text, const Params& params,
                           util::CancellationToken token, ResultLimits limits = {});
Task<Outcome> run_mysql(std::shared_ptr<driver::MySqlPool> pool, std::string_view text, const Params& params,
                        util::CancellationToken token, ResultLimits limits = {});
Task<Outcome> run_sqlite(std::shared_ptr<driver::SqlitePool> pool, std::string_view text, const Params& params,
                         util::CancellationToken token, ResultLimits limits = {});

}  // namespace kestrova::db::query::sql
