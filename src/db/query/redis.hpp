#pragma once

// Query texts of a Redis connection: one command line per line, one result
// set per command.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"
#include "db/query/result_set.hpp"
#include "util/awaitable.hpp"
#include "util/cancellation_token.hpp"

namespace kestrova::db::driver {
class RedisClient;
}

namespace kestrova::db::query::redis {

// The tokens of one command line: white space separates them outside quotes;
// double quotes take the escapes \n, \r, \t and backslash-anything, single
// quotes take everything as written; touching parts make one token.
std::expected<std::vector<std::string>, DbError> tokenize(std::string_view line);

// The command lines of a text: lines trimmed, blank lines and "#" comments left out.
std::vector<std::string_view> command_lines(std::string_view text);

// Whether a command (its name in any letter case) only reads; unknown ones may write.
bool only_reads(std::string_view name);

// For a read-only connection: a safe-mode error naming the first command line
// that may change data. Lines after one that does not tokenize never run, so
// they are not looked at.
std::expected<void, DbError> refuse_writes(std::string_view text);

// Runs the command lines in order, the name upper-cased; the first failure
// ends the text ("redis NAME: message") and discards earlier results (their
// effects stay). A cancel of `token` drops the connection under the waiting
// command and answers "query cancelled".
Task<std::expected<std::vector<ResultSet>, DbError>> run_redis(const std::shared_ptr<driver::RedisClient>& client,
                                                               std::string_view text, util::CancellationToken token);

}  // namespace kestrova::db::query::redis
