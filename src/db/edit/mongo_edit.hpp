#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "db/edit/records.hpp"
#include "db/edit_op.hpp"
#include "db/error.hpp"

namespace kestrova::db::driver {
class MongoClient;
}

// Grid edits of MongoDB documents: one updateOne with $set per op, found by
// "_id". Inserts and deletes are refused. Ops run one by one without a
// transaction; a failing op is reported in its own outcome.
namespace kestrova::db::edit {

// The planned commands. Every "set" document is converted here already, so a
// value that cannot be stored fails the request before anything runs.
std::expected<std::vector<PreviewStatement>, DbError> mongo_preview(std::string_view table,
                                                                    const std::vector<EditOp>& ops);

// Blocks: call it on the blocking pool. The table text is the database, a dot
// and the collection, or a collection of the database "test".
std::expected<EditResult, DbError> apply_mongo_edits(driver::MongoClient& client, std::string_view table,
                                                     const std::vector<EditOp>& ops);

}  // namespace kestrova::db::edit
