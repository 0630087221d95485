#pragma once

#include <expected>
#include <memory>

#include "db/error.hpp"
#include "db/handle.hpp"
#include "db/schema/model.hpp"
#include "util/awaitable.hpp"

// Reads the whole reachable structure behind an open session's handle, by
// engine. The caller holds the session's handle lock for the whole call; the
// work runs on the blocking pool on one borrowed connection.
namespace kestrova::db::introspect {

// Redis handles give an empty description without contacting the server.
Task<std::expected<DbSchema, DbError>> introspect_schema(const DbHandle& handle);
// The SQL engines only; other handles are invalid input.
Task<std::expected<DbSchema, DbError>> introspect_sql(const DbHandle& handle);

namespace sql_sqlite {
Task<std::expected<DbSchema, DbError>> introspect(std::shared_ptr<driver::SqlitePool> pool);
}
namespace sql_pg {
Task<std::expected<DbSchema, DbError>> introspect(std::shared_ptr<driver::PostgresPool> pool);
}
namespace sql_mysql {
Task<std::expected<DbSchema, DbError>> introspect(std::shared_ptr<driver::MySqlPool> pool);
}
namespace mongo {
Task<std::expected<DbSchema, DbError>> introspect(std::shared_ptr<driver::MongoClient> client);
}

}  // namespace kestrova::db::introspect
