#pragma once

#include <expected>

#include <nlohmann/json.hpp>

#include "db/error.hpp"
#include "db/handle.hpp"

// The server dashboard: what the server behind an open session is doing now,
// shaped per engine, and the ending of one of its sessions. Both block: call
// them on the blocking pool, holding the session's handle lock.
namespace kestrova::db::dashboard {

// {"kind": "postgres" | "mysql" | "sqlite" | "mongo" | "redis", ...}; any
// failure is a driver error and nothing read before it is answered.
std::expected<nlohmann::ordered_json, DbError> collect_stats(const DbHandle& handle);

// Ends a PostgreSQL backend, a MySQL/MariaDB thread, a MongoDB operation or a
// Redis client by the id text, parsed for the engine (an invalid-input error
// when it does not parse). The server's answer is not examined.
std::expected<void, DbError> kill_on_handle(const DbHandle& handle, std::string_view session_id);

}  // namespace kestrova::db::dashboard
