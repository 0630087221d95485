/*
 * Reads the statistics of a saved connection's database server and ends a single server session on
 * request. Both handlers take the same path: get the connection's session, lock its handle, then
 * run the database call on the blocking pool while the coroutine waits, so the thread serving
 * requests stays free. The handle stays locked during the call, and an empty one is answered as a
 * closed connection.
 */
#include "routes/db/dashboard_routes.hpp"

#include "db/dashboard/stats.hpp"
#include "db/manager.hpp"
#include "http/json_body.hpp"
#include "routes/db/data.hpp"
#include "routes/db/requests.hpp"
#include "routes/json_answer.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::routes::db {

namespace {

using kestrova::db::DbError;

}  // namespace

http::Response dashboard_error(DbError error) { return http::error(400, error.display()); }

Task<http::Response> get_dashboard(const DbContext& ctx, http::Request& req) {
    auto session = co_await session_for_connection(ctx, connection_id(req));
    if (!session) co_return std::move(session.error());
    ctx.manager->touch_session(**session);
    auto handle = co_await (*session)->lock_handle();
    if (!handle) co_return dashboard_error(DbError::driver("connection already closed"));
    // Capturing by reference works because the handle lives in this suspended frame until the call
    // is done. The lambda is noexcept, so failures must come back as values; an escaping exception
    // would end the program.
    auto stats = co_await util::run_blocking(
        [&]() noexcept { return kestrova::db::dashboard::collect_stats(*handle); });
    if (!stats) co_return dashboard_error(std::move(stats.error()));
    co_return json_answer(200, *stats);
}

// The session is not marked used: ending someone else's work is not use of this one.
Task<http::Response> kill_server_session(const DbContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<KillSessionBody>(req);
    if (!body) co_return std::move(body.error());
    auto session = co_await session_for_connection(ctx, connection_id(req));
    if (!session) co_return std::move(session.error());
    auto handle = co_await (*session)->lock_handle();
    if (!handle) co_return dashboard_error(DbError::driver("connection already closed"));
    auto killed = co_await util::run_blocking(
        [&]() noexcept { return kestrova::db::dashboard::kill_on_handle(*handle, body->session_id); });
    if (!killed) co_return dashboard_error(std::move(killed.error()));
    co_return http::empty(204);
}

}  // namespace kestrova::routes::db
