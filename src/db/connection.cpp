/*
 * Turns a saved database connection into a live engine handle, asks that engine for its version
 * and ends it again. The public coroutines hold the record or handle by value and pass lambdas to
 * util::run_blocking; these capture by reference, which works because the coroutine frame outlives
 * the awaited call. A connect runs from the optional secret lookup through connect to
 * connect_blocking, which picks the driver. The lambdas are noexcept, so failures must travel as
 * std::expected values: an exception escaping one would terminate the process.
 */
#include "db/connection.hpp"

#include "db/driver/mongo.hpp"
#include "db/driver/mysql.hpp"
#include "db/driver/postgres.hpp"
#include "db/driver/redis.hpp"
#include "db/driver/sqlite.hpp"
#include "db/secret_store.hpp"
#include "util/blocking_pool.hpp"
#include "util/overloaded.hpp"

namespace kestrova::db {

namespace {

using settings::DbDriver;

using util::Overloaded;

// Each driver's own error passes through unchanged; a success is moved into the DbHandle variant,
// whose alternative follows from what Driver::connect returns.
template <class Driver>
std::expected<DbHandle, DbError> open_as(const driver::ConnectTarget& target) {
    auto opened = Driver::connect(target);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return DbHandle(std::move(*opened));
}

std::expected<DbHandle, DbError> connect_blocking(const settings::DatabaseConnection& record,
                                                  const std::optional<std::string>& password,
                                                  const std::optional<Endpoint>& tunnel) {
    // An absent maxConnections does not equal 0, so it passes and later becomes the default in
    // pool_size; only an explicit 0 is refused, before any driver is touched.
    if (record.maxConnections == 0u)
        return std::unexpected(DbError::invalid_input("maxConnections must be at least 1"));
    driver::ConnectTarget target{record, password, {}, {}};
    target.pool.max_connections = pool_size(record);
    // SQLite has no default port, so its endpoint stays empty and a tunnel is ignored.
    if (auto port = default_port(record.driver)) target.endpoint = host_and_port(tunnel, record, *port);
    switch (record.driver) {
    case DbDriver::postgres: return open_as<driver::PostgresPool>(target);
    case DbDriver::mysql:
    case DbDriver::mariadb: return open_as<driver::MySqlPool>(target);
    case DbDriver::sqlite: return open_as<driver::SqlitePool>(target);
    case DbDriver::mongo: return open_as<driver::MongoClient>(target);
    case DbDriver::redis: return open_as<driver::RedisClient>(target);
    }
    // Reached only when the driver holds a value outside the enumerators above. The switch has no
    // default, so compilers can warn when a new enumerator is left out.
    return std::unexpected(DbError::invalid_input("unknown driver"));
}

// Goes by position in the DbHandle variant, with MongoDB at 3 and Redis at 4. Reordering the
// alternatives would still compile but report wrong capabilities, since every other index counts
// as SQL.
std::vector<std::string> capabilities_of(const DbHandle& handle) {
    switch (handle.index()) {
    case 3: return {"mongo"};
    case 4: return {"redis"};
    default: return {"sql", "transactions"};
    }
}

}  // namespace

std::string password_reference(std::string_view connection_id) { return "db:" + std::string(connection_id); }

Task<std::expected<DbHandle, DbError>> connect(settings::DatabaseConnection record, std::optional<std::string> password,
                                               std::optional<Endpoint> tunnel) {
    co_return co_await util::run_blocking([&]() noexcept { return connect_blocking(record, password, tunnel); });
}

Task<std::expected<DbHandle, DbError>> connect_with_stored_password(const SecretStore& secrets,
                                                                    settings::DatabaseConnection record,
                                                                    std::optional<Endpoint> tunnel) {
    std::optional<std::string> password;
    if (record.passwordKeychainRef) {
        // The record's own reference only: a record naming another one gets nothing of it.
        std::string reference = password_reference(record.id);
        std::optional<std::string> fallback = record.passwordKeychainRefFallback;
        auto stored = co_await secrets.get_secret(std::move(reference), std::move(fallback));
        // A failed lookup ends the attempt here instead of dialling without a password.
        if (!stored) co_return std::unexpected(std::move(stored.error()));
        password = std::move(*stored);
    }
    // The record is moved only now, after its id and fallback have been read.
    co_return co_await connect(std::move(record), std::move(password), std::move(tunnel));
}

// The handle taken by value shares ownership, so the engine stays alive through the call even if
// other holders let go meanwhile.
Task<std::expected<ServerVersion, DbError>> server_version(DbHandle handle) {
    auto version = co_await util::run_blocking(
        [&]() noexcept { return std::visit([](const auto& engine) { return engine->server_version(); }, handle); });
    if (!version) co_return std::unexpected(std::move(version.error()));
    co_return ServerVersion{std::move(*version), capabilities_of(handle)};
}

Task<void> close_handle(DbHandle handle, std::chrono::steady_clock::duration wait) {
    co_await util::run_blocking([&]() noexcept {
        // The MongoDB and Redis overloads win over the generic one, which is left for the SQL
        // pools; only those use the wait.
        std::visit(Overloaded{
                       [](const std::shared_ptr<driver::MongoClient>& client) { client->close(); },
                       [](const std::shared_ptr<driver::RedisClient>& client) { client->quit(); },
                       [wait](const auto& pool) { pool->close(wait); },
                   },
                   handle);
        // The last reference may end here too, off the caller's thread.
        handle = DbHandle{};
    });
}

Task<void> abandon_handle(DbHandle handle) {
    co_await util::run_blocking([&]() noexcept {
        // The empty Redis overload is needed: without it the generic one would take the Redis
        // client and call close with a duration on it.
        std::visit(Overloaded{
                       [](const std::shared_ptr<driver::MongoClient>& client) { client->close(); },
                       [](const std::shared_ptr<driver::RedisClient>&) {},
                       [](const auto& pool) { pool->close(std::chrono::seconds(0)); },
                   },
                   handle);
        // For Redis this release is the whole step.
        handle = DbHandle{};
    });
}

}  // namespace kestrova::db
