#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/query/result_limits.hpp"

#include "http/request.hpp"
#include "http/response.hpp"
#include "util/awaitable.hpp"

namespace kestrova::db {
class DbManager;
class SecretStore;
namespace query {
class RunningQueryRegistry;
}
}  // namespace kestrova::db
namespace kestrova::settings {
class SettingsHandle;
struct DatabaseConnection;
}  // namespace kestrova::settings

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
    // The queries now running, so that the cancel route can reach them.
    std::shared_ptr<kestrova::db::query::RunningQueryRegistry> running_queries;
    // What one query's result sets may hold in memory.
    kestrova::db::query::sql::ResultLimits result_limits;
    // How long a connection test may take, tunnel, connect and close included.
    std::chrono::steady_clock::duration test_timeout = std::chrono::seconds(30);
    // Appends one line (compact JSON and "\n") to the connection's query
    // history; its failures are the history's own. Unset: nothing is kept.
    std::function<Task<void>(std::string connection_id, std::string line)> append_history;
};

// The saved connection's id in the route's path, empty when absent.
inline std::string connection_id(const http::Request& req) { return std::string(req.param("id").value_or("")); }

Task<http::Response> list_connections(const DbContext& ctx, http::Request& req);
Task<http::Response> create_connection(const DbContext& ctx, http::Request& req);
Task<http::Response> parse_connection_url(const DbContext& ctx, http::Request& req);
Task<http::Response> get_connection(const DbContext& ctx, http::Request& req);
Task<http::Response> update_connection(const DbContext& ctx, http::Request& req);
Task<http::Response> delete_connection(const DbContext& ctx, http::Request& req);

}  // namespace kestrova::routes::db
