/*
 * Plans, checks and runs row edits against one database connection, and runs aggregation pipelines
 * on MongoDB. An edit request first becomes a plan of statements; a preview returns that plan, and
 * otherwise the plan is judged under the connection's safe mode before anything is written. Where
 * the check gives reasons to ask, the first request is answered with a token and a second one must
 * bring it back. Both handlers find the session first, then hold its locked handle until they
 * return, so the keys, the plan and the run all see the same open engine. Database work goes
 * through the blocking pool, while settings are awaited directly.
 */
#include "routes/db/edit_routes.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "db/driver/mongo.hpp"
#include "db/driver/redis.hpp"
#include "db/edit/confirm_tokens.hpp"
#include "db/edit/mongo_aggregate.hpp"
#include "db/edit/mongo_edit.hpp"
#include "db/edit/redis_edit.hpp"
#include "db/edit/safe_mode.hpp"
#include "db/edit/sql_executor.hpp"
#include "db/edit_op.hpp"
#include "db/manager.hpp"
#include "http/json_body.hpp"
#include "record/api.hpp"
#include "routes/db/answers.hpp"
#include "routes/db/data.hpp"
#include "routes/db/requests.hpp"
#include "routes/query_params.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::routes::db {

namespace {

namespace edit = kestrova::db::edit;
using kestrova::db::DbError;
using kestrova::db::DbHandle;
using settings::DatabaseSafeMode;
using settings::DbDriver;
using Json = nlohmann::ordered_json;

// Reads the settings at each call, so a mode changed between two requests counts for the second. A
// saved connection's own mode is combined with its environment and the global default by
// effective_safe_mode; an id that is not in the saved list gets the default alone.
Task<DatabaseSafeMode> resolve_safe_mode(const EditContext& ctx, const std::string& id) {
    auto doc = co_await ctx.db.settings->read();
    const auto& list = doc->databaseConnections;
    auto it = std::ranges::find(list, id, &settings::DatabaseConnection::id);
    if (it == list.end()) co_return doc->databaseSafeModeDefault;
    co_return edit::effective_safe_mode(it->safeMode, it->environment, doc->databaseSafeModeDefault);
}

template <class Answer>
http::Response answer(unsigned status, const Answer& body) {
    return http::json_text(status, record::to_json_text(body));
}

// The plan of a request by engine; nothing runs.
std::expected<edit::EditPreview, DbError> plan_edits(DbDriver driver, const std::vector<std::string>& keys,
                                                     const std::string& table,
                                                     const std::vector<kestrova::db::edit::EditOp>& ops) {
    // MongoDB and Redis have planners of their own that return only statements, so the strategy is
    // filled in here. The other drivers share the SQL planner, the one that needs the table's
    // keys. The error of a failed planner passes through unchanged.
    switch (driver) {
    case DbDriver::mongo: {
        auto statements = edit::mongo_preview(table, ops);
        if (!statements) return std::unexpected(std::move(statements.error()));
        return edit::EditPreview{edit::EditStrategy::mongo_id_set, std::move(*statements), std::nullopt};
    }
    case DbDriver::redis: {
        auto statements = edit::redis_preview(ops);
        if (!statements) return std::unexpected(std::move(statements.error()));
        return edit::EditPreview{edit::EditStrategy::redis_type, std::move(*statements), std::nullopt};
    }
    default: return edit::plan_sql_edits(driver, table, ops, keys);
    }
}

// Chooses by the client type held in the handle, where plan_edits chooses by the driver code;
// run_edits derives that code from the same handle, so both take the same branch. The keys matter
// only to the SQL path, and Redis needs no table either.
std::expected<edit::EditResult, DbError> execute_edits(const DbHandle& handle, const std::vector<std::string>& keys,
                                                       const std::string& table,
                                                       const std::vector<kestrova::db::edit::EditOp>& ops) {
    if (auto* mongo = std::get_if<std::shared_ptr<kestrova::db::driver::MongoClient>>(&handle))
        return edit::apply_mongo_edits(**mongo, table, ops);
    if (auto* redis = std::get_if<std::shared_ptr<kestrova::db::driver::RedisClient>>(&handle))
        return edit::apply_redis_edits(**redis, ops);
    return edit::execute_edit_statements(handle, keys, table, ops);
}

// The id, table and body are taken by value, because this coroutine suspends several times and
// must own what its lambdas refer to. Each early return leaves the database unwritten, since the
// edits run only in the last step.
Task<http::Response> run_edits(const EditContext& ctx, std::string id, std::string table, bool preview, EditBody body) {
    auto session = co_await session_for_connection(ctx.db, id);
    if (!session) co_return std::move(session.error());
    ctx.db.manager->touch_session(**session);
    auto handle = co_await (*session)->lock_handle();
    if (!handle) co_return db_error_response(DbError::driver("connection already closed"));
    // A reference into the local handle, which stays locked to the end of this coroutine. The
    // blocking lambdas below use it, so the handle must not be released or moved before they
    // finish.
    const DbHandle& engine = *handle;
    const auto driver = edit::engine_code(engine);

    // The lambda is noexcept, so an exception escaping it would end the process; failures have to
    // come back through the expected value instead.
    auto read_keys = [&]() noexcept { return edit::read_table_keys(engine, table); };
    auto keys = co_await util::run_blocking(read_keys);
    if (!keys) co_return db_error_response(std::move(keys.error()));
    auto plan = plan_edits(driver, *keys, table, body.edits);
    if (!plan) co_return db_error_response(std::move(plan.error()));
    // A preview returns before the safe mode is read, so it also works on a read-only connection
    // and neither issues nor uses up a token.
    if (preview) co_return answer(200, EditPreviewAnswer{std::move(*plan)});

    const auto mode = co_await resolve_safe_mode(ctx, id);
    // One class per planned statement, in plan order. The check sees the whole batch at once, so a
    // single refused batch runs none of its edits.
    std::vector<edit::StatementClass> classes;
    for (const auto& statement : plan->statements)
        classes.push_back(edit::classify_planned_statement(driver, statement));
    auto check = edit::check_safe_mode(mode, classes);
    if (std::holds_alternative<edit::Rejected>(check))
        co_return answer(403, SafeModeRejection{"ReadOnly mode: writes are blocked", "rejected", mode});
    // The check holds either a rejection or a list of reasons. An empty list means that the edits
    // may run at once, without a token. This is a reference into the check result, which must live
    // until the answer is built.
    const auto& reasons = std::get<std::vector<std::string>>(check);
    if (!reasons.empty()) {
        // The binding is computed from the connection id, the table and the plan just made, both
        // when a token is issued and when one is redeemed. The token is therefore compared with
        // what this request would do, not with what the client says it confirmed.
        auto binding = edit::confirmation_binding(id, table, *plan);
        // Without a token the request ends here with 409, carrying a new token, the reasons and
        // the plan. For example, an edit with one reason gets 409 first; the same edit sent again
        // with that token in confirmToken goes on to the run and gets 200.
        if (!body.confirmToken) {
            auto token = ctx.confirm_tokens->issue(std::move(binding));
            co_return answer(409,
                             ConfirmationRequired{"requires-confirmation", std::move(token), reasons, *plan, mode});
        }
        if (!ctx.confirm_tokens->redeem(*body.confirmToken, binding))
            co_return answer(403, SafeModeRejection{"invalid or expired confirmation token", "rejected", std::nullopt});
    }

    // The run receives the edits and keys, not the planned statements, so the executors build
    // their work from the same input the plan was made of. The keys read above are reused, which
    // keeps the plan and the run on one view of the table.
    auto run = [&]() noexcept { return execute_edits(engine, *keys, table, body.edits); };
    auto result = co_await util::run_blocking(run);
    if (!result) co_return db_error_response(std::move(result.error()));
    co_return answer(200, EditAppliedAnswer{"ok", std::move(*result), mode});
}

// The connection's configured database, when it still has one.
Task<std::optional<std::string>> configured_database(const EditContext& ctx, const std::string& id) {
    auto doc = co_await ctx.db.settings->read();
    const auto& list = doc->databaseConnections;
    auto it = std::ranges::find(list, id, &settings::DatabaseConnection::id);
    if (it == list.end()) co_return std::nullopt;
    co_return it->database;
}

// Puts the whole result on a single page. The count is taken before the rows are moved away: 3
// rows give the values 0, 3 and false after the columns and rows.
AggregatePage data_page(edit::AggregateRows rows) {
    const auto count = rows.rows.size();
    return AggregatePage{std::move(rows.columns), std::move(rows.rows), 0, count, false};
}

}  // namespace

// The engine is checked before the body's members, so a connection to another engine gets 400
// whatever the body holds. The body is read as raw JSON because pipeline stages have no fixed
// shape; its members are checked by hand below.
Task<http::Response> run_aggregate(const EditContext& ctx, http::Request& req) {
    std::string id(req.param("id").value_or(""));
    auto body = co_await http::json_body<record::RawJson>(req);
    if (!body) co_return std::move(body.error());
    auto session = co_await session_for_connection(ctx.db, id);
    if (!session) co_return std::move(session.error());
    ctx.db.manager->touch_session(**session);
    auto handle = co_await (*session)->lock_handle();
    if (!handle) co_return db_error_response(DbError::driver("connection already closed"));
    auto* client = std::get_if<std::shared_ptr<kestrova::db::driver::MongoClient>>(&*handle);
    if (!client) co_return http::error(400, "aggregate route is Mongo-only");

    const Json& request = body->get();
    // Gives null both for a missing key and for a body that is not an object, so a body such as []
    // ends as a missing collection. The pointers lead into the request body, which must outlive
    // them.
    auto member = [&](const char* key) -> const Json* {
        if (!request.is_object()) return nullptr;
        auto it = request.find(key);
        return it == request.end() ? nullptr : &*it;
    };
    const Json* collection = member("collection");
    if (!collection || !collection->is_string()) co_return http::error(400, "missing 'collection'");
    std::optional<std::string> database;
    // A database of another type than string counts as absent, so the connection's configured
    // database is used instead of an error.
    if (const Json* named = member("database"); named && named->is_string()) database = named->get<std::string>();
    // Stays empty when the body has no pipeline member; only a member that is present but not an
    // array is refused.
    std::vector<Json> stages;
    if (const Json* pipeline = member("pipeline")) {
        if (!pipeline->is_array()) co_return http::error(400, "'pipeline' must be an array");
        stages.assign(pipeline->begin(), pipeline->end());
    }
    if (auto checked = edit::check_pipeline(stages); !checked) co_return http::error(400, checked.error().text);
    if (!database) database = co_await configured_database(ctx, id);
    if (!database) co_return http::error(400, "no database specified and connection has none configured");
    // A read-only connection keeps its collections as they are.
    if (std::ranges::any_of(stages, edit::writes_collection)) {
        const auto mode = co_await resolve_safe_mode(ctx, id);
        // Only this mode is refused here, and only for a pipeline with a writing stage. Pipelines
        // that just read skip the settings lookup altogether.
        if (mode == DatabaseSafeMode::read_only)
            co_return http::error(403, "ReadOnly mode: $out and $merge stages are blocked");
    }

    const std::string collection_name = collection->get<std::string>();
    auto run = [&]() noexcept { return edit::run_aggregation(**client, *database, collection_name, stages); };
    auto rows = co_await util::run_blocking(run);
    if (!rows) co_return db_error_response(std::move(rows.error()));
    co_return answer(200, data_page(std::move(*rows)));
}

// The query is checked before the body is read, so a bad preview flag is answered without waiting
// for the body. The path values are copied into strings of their own and then moved on to
// run_edits.
Task<http::Response> apply_edits(const EditContext& ctx, http::Request& req) {
    std::string id(req.param("id").value_or(""));
    std::string table(req.param("t").value_or(""));
    auto query = QueryRecord::read(req.query, {"preview"});
    if (!query) co_return std::move(query.error());
    auto preview = query->flag("preview");
    if (!preview) co_return std::move(preview.error());
    auto body = co_await http::json_body<EditBody>(req);
    if (!body) co_return std::move(body.error());
    co_return co_await run_edits(ctx, std::move(id), std::move(table), *preview, std::move(*body));
}

}  // namespace kestrova::routes::db
