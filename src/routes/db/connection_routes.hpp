#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "http/request.hpp"
#include "http/response.hpp"
#include "util/awaitable.hpp"

namespace kestrova::db {
class DbManager;
class SecretStore;
}
namespace kestrova::settings {
class SettingsHandle;
struct DatabaseConnection;
}

// Saved database connections: create, list, read, update, delete (which
// closes the connection's open session), and the connection-URL splitter.
// Passwords go to the secret store, never into the settings document or an answer.
namespace kestrova::routes::db {

struct DbContext {
    std::shared_ptr<settings::SettingsHandle> settings;
    std::shared_ptr<const kestrova::db::SecretStore> secrets;
    std::shared_ptr<kestrova::db::DbManager> manager;
    // Ends the SSH tunnels that no saved connection of the list uses any more.
    std::function<Task<void>(std::vector<settings::DatabaseConnection>)> evict_tunnels;
};

Task<http::Response> list_connections(const DbContext& ctx, http::Request& req);
Task<http::Response> create_connection(const DbContext& ctx, http::Request& req);
Task<http::Response> parse_connection_url(const DbContext& ctx, http::Request& req);
Task<http::Response> get_connection(const DbContext& ctx, http::Request& req);
Task<http::Response> update_connection(const DbContext& ctx, http::Request& req);
Task<http::Response> delete_connection(const DbContext& ctx, http::Request& req);

}  // namespace kestrova::routes::db
