/*
 * Gives the routes a session for a saved connection and turns database and save failures into HTTP
 * answers. A session that is already open is returned without reading the settings; otherwise the
 * saved record is looked up and the manager opens a session from it.
 */
#include "routes/db/data.hpp"

#include <algorithm>

#include "db/manager.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"
#include "settings/store.hpp"

namespace kestrova::routes::db {

http::Response db_error_response(kestrova::db::DbError error) {
    return http::error(error.http_status(), error.display());
}

Task<std::expected<std::shared_ptr<kestrova::db::DbSession>, http::Response>> session_for_connection(
    const DbContext& ctx, std::string id) {
    if (auto open = ctx.manager->get_session(id)) co_return open;
    // Holds a copy of the record, so the read lock can end with the block below and is not kept
    // while the session is being opened.
    std::optional<settings::DatabaseConnection> connection;
    {
        auto doc = co_await ctx.settings->read();
        const auto& list = doc->databaseConnections;
        auto it = std::ranges::find(list, id, &settings::DatabaseConnection::id);
        if (it != list.end()) connection = *it;
    }
    if (!connection) co_return std::unexpected(http::error(404, "connection not found"));
    auto session = co_await ctx.manager->open_session(std::move(*connection));
    if (!session) co_return std::unexpected(db_error_response(std::move(session.error())));
    co_return std::move(*session);
}

Task<std::expected<void, http::Response>> persist_settings(settings::SettingsCopy copy) {
    auto saved = co_await settings::save_settings_async(std::move(copy));
    if (!saved) co_return std::unexpected(http::error(500, saved.error().message));
    co_return std::expected<void, http::Response>{};
}

}  // namespace kestrova::routes::db
