#pragma once

// What the three SQL engines share: one leased connection per request whose
// statements are raced against the token (cancellable_lease.hpp), the result
// budget and JSON cells.

#include <chrono>
#include <cmath>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "db/query/cancellable_lease.hpp"
#include "db/query/sql_engines.hpp"
#include "db/query/sql_parse.hpp"

namespace kestrova::db::query::sql {

// Counts the rows and (roughly) the bytes of all result sets of one request.
class ResultBudget {
public:
    explicit ResultBudget(ResultLimits limits) : limits_(limits) {}

    // False once a limit is passed; error() then says which.
    bool add_row(std::uint64_t bytes) {
        ++rows_;
        bytes_ += bytes;
        return rows_ <= limits_.max_rows && bytes_ <= limits_.max_bytes;
    }
    DbError error() const {
        if (rows_ > limits_.max_rows)
            return DbError::invalid_input("result too large: more than " + std::to_string(limits_.max_rows) +
                                          " rows; narrow the query (LIMIT)");
        return DbError::invalid_input("result too large: more than " + std::to_string(limits_.max_bytes) +
                                      " bytes; narrow the query (LIMIT)");
    }

private:
    ResultLimits limits_;
    std::uint64_t rows_ = 0;
    std::uint64_t bytes_ = 0;
};

// A statement's failure; `discard` when the connection may be mid-protocol.
struct StatementFailure {
    DbError error;
    bool discard = false;
};
using StatementOutcome = std::expected<ResultSet, StatementFailure>;

inline std::uint64_t whole_ms(std::chrono::steady_clock::time_point start) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

inline nlohmann::ordered_json number_cell(double value) {
    if (!std::isfinite(value)) return nullptr;
    return value;
}

inline nlohmann::ordered_json blob_cell(std::size_t bytes) { return "[BLOB " + std::to_string(bytes) + " bytes]"; }

// Each engine's way with one leased connection.
//   Lease acquire(Pool&)                                -> std::expected<Lease, DbError>
//   StatementOutcome execute(Lease&, const sql_parse::Statement&, const Params&, ResultBudget&)
//   bool in_transaction(Lease&)                         (local state only, no round trip)
template <class Engine, class Pool>
Task<Outcome> run_statements(std::shared_ptr<Pool> pool, sql_parse::Dialect dialect, std::string_view text,
                             const Params& params, util::CancellationToken token, ResultLimits limits) {
    auto parsed = sql_parse::parse_statements(dialect, text);
    if (!parsed) co_return std::unexpected(std::move(parsed.error()));
    std::vector<ResultSet> results;
    if (parsed->empty()) co_return results;
    results.reserve(parsed->size());

    auto leased = co_await lease_or_cancel(std::move(pool), token);
    if (!leased) co_return std::unexpected(std::move(leased.error()));
    auto connection = std::move(*leased);
    auto budget = std::make_shared<ResultBudget>(limits);
    auto shared_params = std::make_shared<const Params>(params);

    for (auto& statement : *parsed) {
        auto job = [connection, budget, shared_params, statement = std::move(statement)]() noexcept {
            return Engine::execute(connection->lease, statement, *shared_params, *budget);
        };
        auto outcome = co_await run_on_lease<StatementOutcome>(connection, std::move(job), token);
        if (!outcome) co_return std::unexpected(cancelled_error());
        if (!*outcome) {
            if (outcome->error().discard || Engine::in_transaction(connection->lease)) connection->discard = true;
            co_return std::unexpected(std::move(outcome->error().error));
        }
        results.push_back(std::move(**outcome));
    }
    // A transaction left open would swallow the next request's statements on
    // this connection; ending the connection rolls it back instead.
    if (Engine::in_transaction(connection->lease)) connection->discard = true;
    co_return results;
}

}  // namespace kestrova::db::query::sql
