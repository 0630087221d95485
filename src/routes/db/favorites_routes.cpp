/*
 * Serves a connection's favorite queries from a store and lists the SQL files in folders linked to
 * that connection. The favorite handlers take the connection id from the path and call the store
 * on the blocking pool, turning a store error into 500. The folder listing instead consults the
 * settings, and scans only after the requested path has matched a linked one.
 */
#include "routes/db/favorites_routes.hpp"

#include <algorithm>

#include "db/favorites/entry.hpp"
#include "db/favorites/store.hpp"
#include "db/linked_folders.hpp"
#include "http/json_body.hpp"
#include "platform/time.hpp"
#include "record/api.hpp"
#include "routes/db/answers.hpp"
#include "routes/db/requests.hpp"
#include "routes/query_params.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"
#include "util/blocking_pool.hpp"
#include "util/unicode_text.hpp"
#include "util/uuid.hpp"

namespace kestrova::routes::db {

namespace {

using kestrova::db::favorites::FavoriteEntry;

// Copies the value, since the blocking lambdas need text that stays alive while the handler is
// suspended. A missing parameter becomes an empty string.
std::string path_param(const http::Request& req, std::string_view name) {
    return std::string(req.param(name).value_or(""));
}

}  // namespace

Task<http::Response> list_favorites(const FavoritesContext& ctx, http::Request& req) {
    const std::string id = path_param(req, "id");
    auto entries = co_await util::run_blocking([&]() noexcept { return ctx.store->list(id); });
    if (!entries) co_return http::error(500, entries.error().text);
    co_return http::json_text(200, record::to_json_text(*entries));
}

Task<http::Response> add_favorite(const FavoritesContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<AddFavoriteBody>(req);
    if (!body) co_return std::move(body.error());
    // Trimming serves only this test: a name of spaces is refused, while " report " is stored with
    // its spaces.
    if (text::trim_white_space(body->name).empty()) co_return http::error(400, "name is required");
    // The id and time are set here, not taken from the body. The same entry is then handed to the
    // store and returned, so the client learns both without a second request.
    FavoriteEntry entry{util::uuid_v4(), std::move(body->name), std::move(body->sql), platform::now_rfc3339(),
                        body->pinned};
    const std::string id = path_param(req, "id");
    auto added = co_await util::run_blocking([&]() noexcept { return ctx.store->add(id, entry); });
    if (!added) co_return http::error(500, added.error().text);
    co_return http::json_text(200, record::to_json_text(entry));
}

Task<http::Response> delete_favorite(const FavoritesContext& ctx, http::Request& req) {
    const std::string id = path_param(req, "id");
    const std::string fid = path_param(req, "fid");
    // Only an error from the store is looked at; any other outcome is answered with ok.
    auto removed = co_await util::run_blocking([&]() noexcept { return ctx.store->remove(id, fid); });
    if (!removed) co_return http::error(500, removed.error().text);
    co_return http::json_text(200, record::to_json_text(OkAnswer{}));
}

Task<http::Response> list_sql_folder(const FavoritesContext& ctx, http::Request& req) {
    auto query = QueryRecord::read(req.query, {"path"});
    if (!query) co_return std::move(query.error());
    auto folder = query->required_text("path");
    if (!folder) co_return std::move(folder.error());

    // Tells two cases apart: no value means that the connection is unknown and gives 404, while an
    // empty list means a known connection without folders and gives 403.
    std::optional<std::vector<std::string>> linked;
    {
        const std::string id = path_param(req, "id");
        auto doc = co_await ctx.settings->read();
        for (const auto& connection : doc->databaseConnections) {
            if (connection.id != id) continue;
            // The list is copied so that it can be used after this block, where the settings
            // document has gone out of scope. No settings are thus held during the folder scan.
            linked = connection.linkedSqlFolders;
            break;
        }
    }
    if (!linked) co_return http::error(404, "connection not found");
    // Only a folder named exactly as linked is listed, so a request cannot reach anywhere else.
    if (std::ranges::find(*linked, *folder) == linked->end())
        co_return http::error(403, "path is not a linked SQL folder for this connection");
    auto files = co_await util::run_blocking([&]() noexcept { return kestrova::db::scan_sql_folder(*folder); });
    if (!files) co_return http::error(500, "scan: " + files.error().text);
    co_return http::json_text(200, record::to_json_text(*files));
}

}  // namespace kestrova::routes::db
