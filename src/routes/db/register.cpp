/*
 * Builds the contexts that the database handlers work on and adds their routes to the router. Each
 * handler is wrapped by the binder made from the context type it takes, and the binder holds that
 * context by shared pointer. Most routes use the plain database context, while imports, edits,
 * Redis values and favorites have contexts of their own. All of this happens once per call, so the
 * stores created here are shared by the requests that follow.
 */
#include "routes/db/register.hpp"

#include "db/edit/confirm_tokens.hpp"
#include "db/favorites/store.hpp"
#include "platform/config_dir.hpp"
#include "routes/db/browse_routes.hpp"
#include "routes/db/dashboard_routes.hpp"
#include "routes/db/edit_routes.hpp"
#include "routes/db/favorites_routes.hpp"
#include "routes/db/history.hpp"
#include "routes/db/import_routes.hpp"
#include "routes/db/query.hpp"
#include "routes/db/redis_routes.hpp"
#include "routes/db/schema_routes.hpp"
#include "routes/db/sessions.hpp"
#include "routes/with_context.hpp"

namespace kestrova::routes::db {

// In the order of the route table.
void add_db_routes(http::Router& r, std::shared_ptr<const DbContext> ctx) {
    // Reused for every handler that takes a DbContext. A handler with another context type needs
    // one of the binders below.
    const auto bind = with_context(ctx);
    // Imports get only the settings and the function that finds the tool folders, not the
    // sessions.
    auto import = with_context(std::shared_ptr<const ImportContext>(
        new ImportContext{ctx->settings, kestrova::db::import::tool_folders_from_environment}));
    // One store of confirmation tokens for the table edits and the Redis key deletions.
    auto confirm_tokens = std::make_shared<kestrova::db::edit::ConfirmTokenStore>();
    // This context and the Redis one must get the same store pointer; the text a token is bound to
    // keeps the two uses apart.
    auto edit = with_context(std::shared_ptr<const EditContext>(new EditContext{*ctx, confirm_tokens}));
    auto redis = with_context(std::shared_ptr<const RedisContext>(new RedisContext{*ctx, confirm_tokens}));
    // Favorites are kept below the configuration folder, in "db-favorites".
    auto favorites = with_context(std::shared_ptr<const FavoritesContext>(new FavoritesContext{
        ctx->settings,
        std::make_shared<kestrova::db::favorites::FavoritesStore>(platform::config_dir() / "db-favorites")}));

    // Ends with a slash, so the suffixes below start without one: one + "query" gives
    // "/api/db/connections/{id}/query". The names in braces are what the handlers ask req.param
    // for, such as "t" for a table, so renaming one here means changing its handler too.
    const std::string one = "/api/db/connections/{id}/";
    r.route("/api/db/connections").get(bind(list_connections)).post(bind(create_connection));
    r.route("/api/db/connections/parse-url").post(bind(parse_connection_url));
    r.route("/api/db/connections/test").post(bind(test_connection_draft));
    r.route("/api/db/connections/{id}")
        .get(bind(get_connection))
        .patch(bind(update_connection))
        .del(bind(delete_connection));
    r.route(one + "test").post(bind(test_saved_connection));
    r.route(one + "open").post(bind(open_connection_session));
    r.route(one + "sessions/{sid}").del(bind(close_connection_session));
    r.route(one + "schema").get(bind(get_schema));
    r.route(one + "databases").get(bind(list_databases));
    r.route(one + "tables").get(bind(list_tables));
    r.route(one + "tables/{t}/columns").get(bind(list_columns));
    r.route(one + "tables/{t}/data").get(bind(get_table_data));
    r.route(one + "tables/{t}/count").get(bind(count_rows));
    r.route(one + "tables/{t}/edit").post(edit(apply_edits));
    r.route(one + "tables/{t}/ddl").get(bind(get_table_ddl));
    r.route(one + "query").post(bind(execute_query));
    r.route(one + "cancel/{qid}").post(bind(cancel_query));
    r.route(one + "history").get(bind(query::get_query_history)).del(bind(query::clear_query_history));
    // Bound with the edit context although it is no edit, because its handler takes that type.
    r.route(one + "aggregate").post(edit(run_aggregate));
    r.route("/api/db/import").get(import(discover_import_sources)).post(import(apply_import));
    r.route(one + "dashboard").get(bind(get_dashboard));
    r.route(one + "dashboard/kill").post(bind(kill_server_session));
    r.route(one + "explain").post(bind(explain_query));
    r.route(one + "redis/value").get(redis(get_redis_value)).del(redis(delete_redis_key));
    r.route(one + "er-layout").get(bind(get_er_layout)).patch(bind(patch_er_layout)).del(bind(delete_er_layout));
    r.route(one + "favorites").get(favorites(list_favorites)).post(favorites(add_favorite));
    r.route(one + "favorites/{fid}").del(favorites(delete_favorite));
    // Shares the favorites context instead of having one of its own.
    r.route(one + "sql-folder").get(favorites(list_sql_folder));
}

}  // namespace kestrova::routes::db
