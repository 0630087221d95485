/*
 * Answers requests about the structure of a connection's database and about the saved layouts of
 * its diagrams. The schema and definition routes need the connection's session: they lock its
 * handle and run the introspection on it. The layout routes need no session, since they read and
 * change the settings under a key made of connection id and database name. A layout change is made
 * in the live settings first and then persisted from a copy.
 */
#include "routes/db/schema_routes.hpp"

#include "db/manager.hpp"
#include "db/schema/ddl.hpp"
#include "db/schema/introspect.hpp"
#include "http/json_body.hpp"
#include "record/api.hpp"
#include "routes/db/data.hpp"
#include "routes/db/requests.hpp"
#include "routes/db/schema_answers.hpp"
#include "routes/query_params.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"
#include "settings/store.hpp"

namespace kestrova::routes::db {

namespace {

using kestrova::db::DbError;
namespace introspect = kestrova::db::introspect;

// Used when the session was found but its handle was empty by the time the lock was taken.
const DbError closed_error = DbError::driver("connection already closed");

// The database of GET and DELETE: "db" when given (even empty), else
// "dbName", else empty; of a repeated key the last value counts.
std::string layout_database(const http::Request& req) {
    std::optional<std::string> db;
    std::optional<std::string> db_name;
    for (auto& [key, value] : query_pairs(req.query)) {
        // Both names are collected before choosing, so their order in the query does not matter:
        // "dbName=a&db=b" gives "b", and "db=&dbName=a" gives the empty name.
        if (key == "db") db = std::move(value);
        if (key == "dbName") db_name = std::move(value);
    }
    if (db) return *db;
    return db_name.value_or(std::string());
}

std::string layout_key(std::string_view id, std::string_view database) {
    // Reading, saving and deleting all build the key here, so they agree on it: "7" and "shop"
    // give "7::shop", and an empty database gives "7::".
    return std::string(id) + "::" + std::string(database);
}

}  // namespace

Task<http::Response> get_schema(const DbContext& ctx, http::Request& req) {
    auto session = co_await session_for_connection(ctx, connection_id(req));
    if (!session) co_return std::move(session.error());
    ctx.manager->touch_session(**session);
    auto handle = co_await (*session)->lock_handle();
    if (!handle) co_return db_error_response(closed_error);
    // The handle stays locked for the whole introspection, so other requests that need this
    // session's handle wait until it is done.
    auto schema = co_await introspect::introspect_schema(*handle);
    if (!schema) co_return db_error_response(std::move(schema.error()));
    const introspect::SchemaDocument document{std::move(*schema)};
    co_return http::json_text(200, record::to_json_text(document));
}

Task<http::Response> get_table_ddl(const DbContext& ctx, http::Request& req) {
    std::string table(req.param("t").value_or(""));
    auto session = co_await session_for_connection(ctx, connection_id(req));
    if (!session) co_return std::move(session.error());
    ctx.manager->touch_session(**session);
    auto handle = co_await (*session)->lock_handle();
    if (!handle) co_return db_error_response(closed_error);
    auto ddl = co_await introspect::table_ddl(*handle, std::move(table));
    if (!ddl) co_return db_error_response(std::move(ddl.error()));
    co_return http::json_text(200, record::to_json_text(DdlAnswer{std::move(*ddl)}));
}

Task<http::Response> get_er_layout(const DbContext& ctx, http::Request& req) {
    const std::string key = layout_key(connection_id(req), layout_database(req));
    std::vector<settings::ErNodePosition> positions;
    {
        // The positions are copied out inside this block, so the read access to the settings has
        // ended before the answer is written.
        auto doc = co_await ctx.settings->read();
        const auto& layouts = doc->databaseErLayouts;
        // A layout that was never saved is no error: the list stays empty and the client gets []
        // with 200.
        if (auto it = layouts.find(key); it != layouts.end()) positions = it->second;
    }
    co_return http::json_text(200, record::to_json_text(positions));
}

Task<http::Response> patch_er_layout(const DbContext& ctx, http::Request& req) {
    const std::string id = connection_id(req);
    auto body = co_await http::json_body<PatchErLayoutBody>(req);
    if (!body) co_return std::move(body.error());
    // Built before the positions are moved into the settings, because the count has to be taken
    // while the list is still full.
    ErLayoutResult result{true, layout_key(id, body->dbName), body->positions.size()};
    auto live = co_await ctx.settings->write();
    live->databaseErLayouts.insert_or_assign(result.key, std::move(body->positions));
    // The copy is taken under the write access and the access is given up before saving, so that
    // other requests do not wait for the settings to be written out.
    auto copy = live.copy();
    live.unlock();
    if (auto saved = co_await persist_settings(std::move(copy)); !saved) co_return std::move(saved.error());
    co_return http::json_text(200, record::to_json_text(result));
}

Task<http::Response> delete_er_layout(const DbContext& ctx, http::Request& req) {
    // DELETE takes the database name from the query, while PATCH takes it from the body.
    ErLayoutResult result{true, layout_key(connection_id(req), layout_database(req)), 0};
    auto live = co_await ctx.settings->write();
    // Erasing a key that is not there does nothing, so deleting twice gives the same answer.
    live->databaseErLayouts.erase(result.key);
    auto copy = live.copy();
    live.unlock();
    if (auto saved = co_await persist_settings(std::move(copy)); !saved) co_return std::move(saved.error());
    co_return http::json_text(200, record::to_json_text(result));
}

}  // namespace kestrova::routes::db
