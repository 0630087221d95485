#pragma once

#include <expected>
#include <memory>
#include <string>

#include "db/error.hpp"
#include "http/response.hpp"
#include "routes/db/connection_routes.hpp"
#include "util/awaitable.hpp"

namespace kestrova::db {
class DbSession;
}
namespace kestrova::settings {
class SettingsCopy;
}

// What the database routes share: the error answer, the session of a saved
// connection opened on demand, and saving the settings after a change.
namespace kestrova::routes::db {

// The kind's status with {"error": display text}.
http::Response db_error_response(kestrova::db::DbError error);

// The open session of the connection (not marked used: callers touch it), else
// a new one; 404 "connection not found" when no saved connection has the id.
Task<std::expected<std::shared_ptr<kestrova::db::DbSession>, http::Response>> session_for_connection(
    const DbContext& ctx, std::string id);

// Saves a copy taken under the settings write lock, after the lock is released;
// 500 with the save's error text when it fails.
Task<std::expected<void, http::Response>> persist_settings(settings::SettingsCopy copy);

}  // namespace kestrova::routes::db
