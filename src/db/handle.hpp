#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

// The live engine handle of an open database session, one alternative per
// engine family, in this order: PostgreSQL pool, MySQL-protocol pool (MySQL
// and MariaDB), SQLite pool, MongoDB client, Redis client. Copies share the
// pool or client, which ends when closed or when its last holder lets go.
namespace kestrova::db {

namespace driver {
class PostgresPool;
class MySqlPool;
class SqlitePool;
class MongoClient;
class RedisClient;
}  // namespace driver

using DbHandle = std::variant<std::shared_ptr<driver::PostgresPool>, std::shared_ptr<driver::MySqlPool>,
                              std::shared_ptr<driver::SqlitePool>, std::shared_ptr<driver::MongoClient>,
                              std::shared_ptr<driver::RedisClient>>;

// The server's version text and what its engine offers ("sql", "transactions"; "mongo"; "redis").
struct ServerVersion {
    std::string version;
    std::vector<std::string> capabilities;
};

}  // namespace kestrova::db
