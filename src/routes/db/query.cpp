/*
 * Runs, cancels and explains queries on database connections that are already open. Executing
 * registers the query under an id, waits for the session's handle, checks the text against a
 * read-only mode and runs it with a cancellation token; the outcome then goes to the history, if
 * there is one, and into the answer. Cancelling finds the running query by that id without
 * touching the session. Explaining takes the same handle and the same read-only check, but runs
 * the engine's plan call on the blocking pool.
 */
#include "routes/db/query.hpp"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "db/manager.hpp"
#include "db/query/mongo.hpp"
#include "db/query/redis.hpp"
#include "db/query/run_query.hpp"
#include "db/query/running_queries.hpp"
#include "db/query/sql_parse.hpp"
#include "http/json_body.hpp"
#include "record/api.hpp"
#include "routes/db/answers.hpp"
#include "routes/db/history.hpp"
#include "routes/db/requests.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"
#include "util/blocking_pool.hpp"
#include "util/unicode_text.hpp"

namespace kestrova::routes::db {

namespace {

using kestrova::db::DbError;
using kestrova::db::DbHandle;
using kestrova::db::query::ResultSet;
using Json = nlohmann::ordered_json;
namespace sql = kestrova::db::query::sql;
namespace sql_parse = kestrova::db::query::sql_parse;

// The 400 answer in execute_query spells this number out, so the two have to change together.
constexpr std::size_t max_query_id_length = 64;

// What the routes read of the saved connection; a connection removed while its
// session stays open has neither.
struct SavedSettings {
    std::optional<std::string> database;
    std::optional<settings::DatabaseSafeMode> safe_mode;
};

// Read anew for each request, so a changed safe mode or database applies to the next query of a
// session that is already open. Only the two values are copied out, and the settings are not held
// while the query runs.
Task<SavedSettings> saved_settings(const DbContext& ctx, const std::string& id) {
    auto doc = co_await ctx.settings->read();
    const auto& list = doc->databaseConnections;
    auto it = std::ranges::find(list, id, &settings::DatabaseConnection::id);
    if (it == list.end()) co_return SavedSettings{};
    co_return SavedSettings{it->database, it->safeMode};
}

// The cases are positions in the DbHandle variant, and explain_blocking and explain_prefix use the
// same numbers. Reordering the variant's alternatives means changing all three. An empty result
// marks an engine without SQL.
std::optional<sql_parse::Dialect> sql_dialect(const DbHandle& handle) {
    switch (handle.index()) {
    case 0: return sql_parse::Dialect::postgres;
    case 1: return sql_parse::Dialect::mysql;
    case 2: return sql_parse::Dialect::sqlite;
    default: return std::nullopt;
    }
}

// A read-only connection runs only statements that read. Texts that do not
// split are left to the engine, which refuses them before anything runs.
std::optional<DbError> read_only_refusal(const SavedSettings& saved, const DbHandle& handle, std::string_view text) {
    // An empty result means that the text may run.
    if (saved.safe_mode != settings::DatabaseSafeMode::read_only) return std::nullopt;
    // Turns a checker's result round: its success becomes no refusal, its error becomes the
    // refusal.
    auto refused = [](std::expected<void, DbError> checked) -> std::optional<DbError> {
        if (checked) return std::nullopt;
        return std::move(checked.error());
    };
    // Mongo and Redis texts are not SQL, so each has its own check in place of the statement
    // parser.
    if (std::holds_alternative<std::shared_ptr<kestrova::db::driver::MongoClient>>(handle))
        return refused(kestrova::db::query::mongo::refuse_writes(text));
    if (std::holds_alternative<std::shared_ptr<kestrova::db::driver::RedisClient>>(handle))
        return refused(kestrova::db::query::redis::refuse_writes(text));
    auto dialect = sql_dialect(handle);
    if (!dialect) return std::nullopt;
    auto statements = sql_parse::parse_statements(*dialect, text);
    if (!statements) return std::nullopt;
    // One statement of another kind refuses the whole text: if the second of three writes, the
    // first does not run either. The message names the verb of the first such statement.
    for (const auto& statement : *statements)
        if (statement.kind != sql_parse::StatementKind::read)
            return DbError::safe_mode("read-only connection: only statements that read may run (found " +
                                      statement.verb + ")");
    return std::nullopt;
}

// Texts from a server need not be UTF-8: such bytes are written as U+FFFD.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Checks ids chosen by clients: "q_1-a" passes, while an empty id or one of 65 characters does
// not.
bool valid_query_id(std::string_view id) {
    if (id.empty() || id.size() > max_query_id_length) return false;
    return std::ranges::all_of(
        id, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; });
}

std::uint64_t whole_ms_since(std::chrono::steady_clock::time_point start) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // A negative count would turn into a huge number in the unsigned result.
    if (elapsed.count() < 0) return 0;
    // Part milliseconds are dropped, so 1999 microseconds count as 1.
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

Json params_json(const std::vector<record::RawJson>& params) {
    Json list = Json::array();
    for (const auto& p : params) list.push_back(p.get());
    return list;
}

// The row count is the sum over all result sets, so sets of 2 and 3 rows are recorded as 5. A
// failed query keeps a count of 0 and carries the error's text instead.
std::string history_line(const ExecuteRequest& body, const std::expected<std::vector<ResultSet>, DbError>& outcome,
                         std::uint64_t duration_ms) {
    query::HistoryEntry entry{std::chrono::system_clock::now(), body.sql, params_json(body.params), 0, duration_ms, {}};
    if (outcome)
        for (const auto& set : *outcome) entry.rowCount += set.rowCount;
    else
        entry.error = outcome.error().display();
    return query::history_line(entry);
}

// The record writer streams each cell into the text: a large result is never
// copied into one JSON tree.
http::Response query_answer(const std::string& query_id, std::vector<ResultSet> sets, std::uint64_t duration_ms) {
    return http::json_text(200, record::to_json_text(QueryAnswer{query_id, std::move(sets), duration_ms}));
}

// The id is sent with failures too, so a client that did not choose one can still tell which query
// failed. The status comes from the error.
http::Response query_failure(const std::string& query_id, const DbError& error) {
    return http::json_text(static_cast<unsigned>(error.http_status()),
                           record::to_json_text(QueryFailure{query_id, error.display()}));
}

// Removes the query's entry however the route ends, an abandoned request included.
struct Registration {
    std::shared_ptr<kestrova::db::query::RunningQueryRegistry> registry;
    std::string query_id;
    ~Registration() { registry->unregister_query(query_id); }
};

Task<std::expected<std::vector<ResultSet>, DbError>> run_on_handle(const DbContext& ctx, DbHandle handle,
                                                                   const SavedSettings& saved,
                                                                   const ExecuteRequest& body,
                                                                   util::CancellationToken token) {
    // The check comes before the engine is called, and a refusal takes the same form as an engine
    // error, so it reaches the history and the answer in the same way.
    if (auto refused = read_only_refusal(saved, handle, body.sql)) co_return std::unexpected(std::move(*refused));
    co_return co_await kestrova::db::query::run_query(std::move(handle), saved.database, body.sql, body.params,
                                                      std::move(token), ctx.result_limits);
}

// Accepts only the three SQL engines. With another handle std::get would throw inside a noexcept
// callable and end the process, so explain_query rejects those handles first.
sql::ExplainOutcome explain_blocking(const DbHandle& handle, const std::string& statement) {
    switch (handle.index()) {
    case 0: return sql::explain_postgres(*std::get<0>(handle), statement);
    case 1: return sql::explain_mysql(*std::get<1>(handle), statement);
    default: return sql::explain_sqlite(*std::get<2>(handle), statement);
    }
}

// The engine's EXPLAIN form; the statement follows unchanged.
std::string_view explain_prefix(const DbHandle& handle) {
    switch (handle.index()) {
    case 0: return "EXPLAIN (FORMAT JSON) ";
    case 1: return "EXPLAIN ";
    default: return "EXPLAIN QUERY PLAN ";
    }
}

}  // namespace

Task<http::Response> execute_query(const DbContext& ctx, http::Request& req) {
    const std::string id = connection_id(req);
    auto body = co_await http::json_body<ExecuteRequest>(req);
    if (!body) co_return std::move(body.error());
    auto session = ctx.manager->get_session(id);
    if (!session) co_return http::error(409, "connection not open");
    ctx.manager->touch_session(*session);
    if (body->queryId && !valid_query_id(*body->queryId))
        co_return http::error(400, "queryId must be 1 to 64 letters, digits, '-' or '_'");
    // Registered before the handle is locked, so cancel_query can already find a query that is
    // still waiting behind another one on the same session.
    auto registered = ctx.running_queries->register_query(id, body->queryId);
    if (!registered) co_return http::error(409, "queryId already in use");
    Registration registration{ctx.running_queries, registered->query_id};

    // Declared outside the block below so that the result outlives the lock on the handle.
    std::optional<std::expected<std::vector<ResultSet>, DbError>> outcome;
    std::chrono::steady_clock::time_point start;
    {
        // Held for the query itself and released at the end of the block, so writing the history
        // and building the answer do not keep the session's next query waiting. An empty handle
        // means that the session was closed in the meantime.
        auto handle = co_await session->lock_handle();
        if (!handle) co_return http::error(409, "connection closed");
        // Taken once the lock is held: time spent waiting for the handle is not part of the
        // reported duration.
        start = std::chrono::steady_clock::now();
        const SavedSettings saved = co_await saved_settings(ctx, id);
        DbHandle engine = *handle;
        outcome = co_await run_on_handle(ctx, std::move(engine), saved, *body, registered->token);
    }
    ctx.running_queries->unregister_query(registered->query_id);
    const std::uint64_t duration_ms = whole_ms_since(start);

    // Successes, failures and refusals are all recorded, and the append is awaited before the
    // answer is sent. The line is built here because the result sets are moved into the answer
    // further down.
    if (ctx.append_history) {
        std::string line = history_line(*body, *outcome, duration_ms);
        co_await ctx.append_history(id, std::move(line));
    }
    if (!*outcome) co_return query_failure(registered->query_id, outcome->error());
    co_return query_answer(registered->query_id, std::move(**outcome), duration_ms);
}

Task<http::Response> cancel_query(const DbContext& ctx, http::Request& req) {
    const std::string query_id(req.param("qid").value_or(""));
    // Needs no lock on the session's handle, which the running query holds. The 204 does not wait
    // for that query to stop; its own route still sends its own answer.
    if (!ctx.running_queries->cancel_query(query_id)) co_return http::error(404, "query not found");
    co_return http::empty(204);
}

Task<http::Response> explain_query(const DbContext& ctx, http::Request& req) {
    const std::string id = connection_id(req);
    auto body = co_await http::json_body<ExecuteRequest>(req);
    if (!body) co_return std::move(body.error());
    auto session = ctx.manager->get_session(id);
    if (!session) co_return http::error(409, "connection not open");
    ctx.manager->touch_session(*session);
    // Stays locked until the route returns, so no other query uses the handle while the plan is
    // being made.
    auto handle = co_await session->lock_handle();
    if (!handle) co_return http::error(409, "connection closed");
    const std::string text(text::trim_white_space(body->sql));
    if (text.empty()) co_return http::error(400, "empty sql");
    DbHandle engine = *handle;
    // This also guards explain_blocking and explain_prefix, whose default cases take what remains
    // to be SQLite.
    if (!sql_dialect(engine)) co_return http::error(501, "EXPLAIN is SQL-only");
    const SavedSettings saved = co_await saved_settings(ctx, id);
    const std::string statement = std::string(explain_prefix(engine)) + text;
    // The check sees the text with its prefix, exactly as it goes to the engine. For SQLite,
    // "SELECT 1" is checked and run as "EXPLAIN QUERY PLAN SELECT 1".
    if (auto refused = read_only_refusal(saved, engine, statement))
        co_return http::error(static_cast<unsigned>(refused->http_status()), refused->display());
    // Captures copies, so the work on the pool thread does not depend on this coroutine's locals.
    auto explain = [engine, statement]() noexcept { return explain_blocking(engine, statement); };
    auto plan = co_await util::run_blocking(std::move(explain));
    // An error from the engine, such as a syntax error in the statement, is answered as a bad
    // request with the engine's own text.
    if (!plan) co_return http::error(400, plan.error().text);
    co_return http::json_text(200, compact(*plan));
}

}  // namespace kestrova::routes::db
