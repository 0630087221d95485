#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "db/connection_options.hpp"
#include "db/error.hpp"
#include "db/handle.hpp"
#include "settings/database.hpp"
#include "util/awaitable.hpp"

// A saved connection becomes a live engine handle here, and only here. The
// client libraries block, so their work runs on the blocking pool.
namespace kestrova::db {

class SecretStore;

// Opens the record's engine with `password` (none: the driver gets no
// password) at the tunnel's local end when there is one, else at the record's
// host and port. Nothing is retried.
Task<std::expected<DbHandle, DbError>> connect(settings::DatabaseConnection record, std::optional<std::string> password,
                                               std::optional<Endpoint> tunnel);

// As connect, with the password read from the secret store under the record's
// own reference "db:" + id (none when the record names no reference).
Task<std::expected<DbHandle, DbError>> connect_with_stored_password(const SecretStore& secrets,
                                                                    settings::DatabaseConnection record,
                                                                    std::optional<Endpoint> tunnel);

Task<std::expected<ServerVersion, DbError>> server_version(DbHandle handle);

// Ends the pool or client. An SQL pool refuses new work at once and waits up to
// `wait` for lent connections (those still out end when they come back); Redis
// is sent QUIT, whose outcome does not matter; a MongoDB client's process is
// ended, failing the calls it runs. Never fails.
Task<void> close_handle(DbHandle handle, std::chrono::steady_clock::duration wait = std::chrono::seconds(30));

// Ends the engine without waiting for anything: an SQL pool refuses new work
// and ends its idle connections (lent ones end when they come back); a MongoDB
// client's process is ended under the calls it runs; a Redis client is only
// let go, so a command still running keeps it until it ends.
Task<void> abandon_handle(DbHandle handle);

// The reference a connection's password lives under.
std::string password_reference(std::string_view connection_id);

}  // namespace kestrova::db
