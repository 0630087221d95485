#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "db/driver/redis_reply.hpp"
#include "db/edit/records.hpp"
#include "db/edit_op.hpp"
#include "db/error.hpp"

// Grid edits of Redis keys: one command per op, chosen by the op's edit type
// ("type" in pkValues). Inserts and deletes are refused. Ops run one by one;
// a failing op is reported in its own outcome.
namespace kestrova::db::driver {
class RedisClient;
}

namespace kestrova::db::edit {

// The planned commands, as texts without parameters.
std::expected<std::vector<PreviewStatement>, DbError> redis_preview(const std::vector<EditOp>& ops);

// Runs the command of one op; the count of items it changed.
using RedisEditRunner = std::function<std::expected<std::uint64_t, driver::RedisFailure>(const EditOp&)>;

std::expected<EditResult, DbError> apply_redis_edits(const std::vector<EditOp>& ops, const RedisEditRunner& run);
// The same with the key browser's editor on the session's client. Blocks: call
// it on the blocking pool while holding the session's handle.
std::expected<EditResult, DbError> apply_redis_edits(driver::RedisClient& client, const std::vector<EditOp>& ops);

}  // namespace kestrova::db::edit
