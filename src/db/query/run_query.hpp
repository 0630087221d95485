#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/handle.hpp"
#include "db/query/sql_engines.hpp"

namespace kestrova::db::query {

// Runs a query text on the session's engine: SQL on the three SQL pools, the
// shell statements on MongoDB, command lines on Redis. `database` is the saved
// connection's default database (MongoDB only); `params` bind to SQL only.
// The caller holds the session's handle lock for the whole call.
Task<std::expected<std::vector<ResultSet>, DbError>> run_query(DbHandle handle, std::optional<std::string> database,
                                                               std::string_view text, const sql::Params& params,
                                                               util::CancellationToken token, sql::ResultLimits limits);

}  // namespace kestrova::db::query
