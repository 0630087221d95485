/*
 * Runs the statements of a query text in order against one client and checks a text for writes
 * ahead of a run. Each statement is parsed, executed through the driver module on the blocking
 * pool, and timed. Both functions split and parse in the same way, so the check judges the same
 * commands that a run would execute.
 */
#include "db/query/mongo.hpp"

#include <chrono>
#include <stop_token>

#include "db/driver/mongo_module.hpp"
#include "db/query/blocking_job.hpp"
#include "db/query/mongo_statement.hpp"

namespace kestrova::db::query::mongo {

Task<std::expected<std::vector<ResultSet>, DbError>> run_mongo(const std::shared_ptr<driver::MongoClient>& client,
                                                               const std::optional<std::string>& database,
                                                               std::string_view text, util::CancellationToken token) {
    const std::string db_name = database && !database->empty() ? *database : std::string(default_database);
    const std::vector<std::string> statements = split_statements(text);
    // The job captures this shared pointer and copies of the name and command, because after a
    // cancel it may still be running when this coroutine has returned.
    std::shared_ptr<driver::MongoClient> shared = client;
    std::vector<ResultSet> results;
    for (const auto& statement : statements) {
        auto command = parse_statement(statement);
        if (!command) co_return std::unexpected(command.error());
        // Started before the job is queued, so the duration includes any wait for a pool thread.
        const auto start = std::chrono::steady_clock::now();
        // A cancel ends the statement through the stop token, then abandons it.
        auto job = [shared, db_name, command = std::move(*command)](std::stop_token stop) {
            return driver::mongo_module().execute_shell(*shared, db_name, command, stop);
        };
        auto outcome = co_await run_cancellable(std::move(job), token);
        // The outer optional is empty only on a cancel; the inner expected holds the statement's
        // own failure.
        if (!outcome) co_return std::unexpected(DbError::driver("query cancelled"));
        if (!*outcome) co_return std::unexpected(outcome->error());
        ResultSet result = std::move(**outcome);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        result.durationMs = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
        results.push_back(std::move(result));
    }
    co_return results;
}

std::expected<void, DbError> refuse_writes(std::string_view text) {
    for (const auto& statement : split_statements(text)) {
        auto command = parse_statement(statement);
        if (!command) return {};
        if (!only_reads(*command))
            return std::unexpected(
                DbError::safe_mode("read-only connection: this statement may change data: " + statement));
    }
    return {};
}

}  // namespace kestrova::db::query::mongo
