#pragma once

// One parsed MongoDB shell statement run through the driver.

#include <expected>
#include <string>

#include "db/error.hpp"
#include "db/query/mongo_statement.hpp"
#include "db/query/result_set.hpp"

namespace kestrova::db::driver {
class MongoClient;
}

namespace kestrova::db::query::mongo {

// Runs one command in `database` and answers its result set (duration 0).
// Blocks: call it on the blocking pool. In the MongoDB module
// (driver/mongo_module.hpp).
std::expected<ResultSet, DbError> execute_shell(driver::MongoClient& client, const std::string& database,
                                                const MongoCommand& command);

}  // namespace kestrova::db::query::mongo
