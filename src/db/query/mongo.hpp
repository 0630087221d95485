#pragma once

// Query texts of a MongoDB connection: shell statements run one after the
// other, one result set each.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"
#include "db/query/result_set.hpp"
#include "util/awaitable.hpp"
#include "util/cancellation_token.hpp"

namespace kestrova::db::driver {
class MongoClient;
}

namespace kestrova::db::query::mongo {

// The database statements work in when the connection names none.
inline constexpr std::string_view default_database = "test";

// Splits `text` into statements and runs them in order, each parsed just
// before it runs; the first failure ends the text and discards earlier
// results (their effects stay). A cancel of `token` abandons the running
// statement with "query cancelled".
Task<std::expected<std::vector<ResultSet>, DbError>> run_mongo(const std::shared_ptr<driver::MongoClient>& client,
                                                               const std::optional<std::string>& database,
                                                               std::string_view text, util::CancellationToken token);

// For a read-only connection: a safe-mode error naming the first statement
// that may change data. Statements after one that does not parse never run,
// so they are not looked at.
std::expected<void, DbError> refuse_writes(std::string_view text);

}  // namespace kestrova::db::query::mongo
