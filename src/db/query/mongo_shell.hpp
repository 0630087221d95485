#pragma once

// One parsed MongoDB shell statement run through the driver.

#include <expected>
#include <string>

#include "db/error.hpp"
#include "db/query/mongo_statement.hpp"
#include "db/query/result_set.hpp"

struct _mongoc_client_t;

namespace kestrova::db::query::mongo {

// Runs one command in `database` on a client of the driver and answers its
// result set (duration 0). Blocks. In the MongoDB module
// (driver/mongo_module.hpp).
std::expected<ResultSet, DbError> execute_shell(_mongoc_client_t* client, const std::string& database,
                                                const MongoCommand& command);

}  // namespace kestrova::db::query::mongo
