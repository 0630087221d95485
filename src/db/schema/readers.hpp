#pragma once

#include <expected>

#include "db/error.hpp"
#include "db/schema/model.hpp"

struct pg_conn;
struct st_mysql;
struct sqlite3;
struct _mongoc_client_t;

// The engine readers, each on one borrowed connection (blocking: run them on
// the blocking pool). Every catalogue statement is awaited before the next;
// the first failing one ends the read with its prefixed driver error.
namespace kestrova::db::introspect {

namespace sql_sqlite {
std::expected<DbSchema, DbError> read(sqlite3* db);
}
namespace sql_pg {
std::expected<DbSchema, DbError> read(pg_conn* conn);
}
namespace sql_mysql {
std::expected<DbSchema, DbError> read(st_mysql* conn);
}
// In the MongoDB module (driver/mongo_module.hpp).
namespace mongo {
std::expected<DbSchema, DbError> read(_mongoc_client_t* client);
}

}  // namespace kestrova::db::introspect
