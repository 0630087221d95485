#pragma once

// What the three SQL engines share: racing blocking work against the token,
// one leased connection per request, the result budget and JSON cells.

#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <nlohmann/json.hpp>

#include "db/query/sql_engines.hpp"
#include "db/query/sql_parse.hpp"
#include "util/blocking_pool.hpp"
#include "util/oneshot.hpp"
#include "util/own_strand.hpp"

namespace kestrova::db::query::sql {

inline constexpr std::string_view cancelled_text = "query cancelled";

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

// The request's one connection, shared with the blocking jobs that use it: it
// goes back to the pool with the last of them, or is ended when marked.
template <class Lease>
struct SharedLease {
    explicit SharedLease(Lease l) : lease(std::move(l)) {}
    SharedLease(const SharedLease&) = delete;
    SharedLease& operator=(const SharedLease&) = delete;
    ~SharedLease() {
        if (discard.load()) lease.discard();
    }
    Lease lease;
    std::atomic<bool> discard = false;
};

template <class T>
Task<std::optional<T>> wait_or_cancel(typename util::OneShot<T>::Receiver& answer, util::CancellationToken token) {
    using namespace asio::experimental::awaitable_operators;
    auto outcome = co_await (answer.wait() || token.cancelled());
    if (outcome.index() != 0) co_return std::nullopt;
    auto got = std::move(std::get<0>(outcome));
    if (!got) co_return std::nullopt;
    co_return std::move(*got);
}

// Runs `job` on the blocking pool; none when the token fired first (the job
// then runs to its end unobserved, holding what it captured).
template <class T, class Job>
Task<std::optional<T>> run_or_cancel(Job job, util::CancellationToken token) {
    if (token.is_cancelled()) co_return std::nullopt;
    auto slot = util::OneShot<T>::create();
    auto receiver = std::move(slot.second);
    util::BlockingPool::shared().submit(
        [job = std::move(job), sender = std::move(slot.first)]() mutable noexcept { sender.send(job()); });
    auto waiting = wait_or_cancel<T>(receiver, token);
    co_return co_await util::on_own_strand(std::move(waiting));
}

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
    using Lease = typename Engine::Lease;
    auto parsed = sql_parse::parse_statements(dialect, text);
    if (!parsed) co_return std::unexpected(std::move(parsed.error()));
    std::vector<ResultSet> results;
    if (parsed->empty()) co_return results;
    results.reserve(parsed->size());

    using Leased = std::expected<Lease, DbError>;
    auto acquire = [pool]() noexcept { return pool->lease(); };
    auto leased = co_await run_or_cancel<Leased>(std::move(acquire), token);
    if (!leased) co_return std::unexpected(DbError::driver(std::string(cancelled_text)));
    if (!*leased) co_return std::unexpected(std::move(leased->error()));
    auto connection = std::make_shared<SharedLease<Lease>>(std::move(**leased));
    auto budget = std::make_shared<ResultBudget>(limits);
    auto shared_params = std::make_shared<const Params>(params);

    for (auto& statement : *parsed) {
        auto job = [connection, budget, shared_params, statement = std::move(statement)]() noexcept {
            return Engine::execute(connection->lease, statement, *shared_params, *budget);
        };
        auto outcome = co_await run_or_cancel<StatementOutcome>(std::move(job), token);
        if (!outcome) {
            connection->discard = true;
            auto stop = [connection]() noexcept { connection->lease.cancel(); };
            util::BlockingPool::shared().submit(std::move(stop));
            co_return std::unexpected(DbError::driver(std::string(cancelled_text)));
        }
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
