#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"

// A transaction on one connection lent by an SQL engine's pool. Every member
// blocks: call it on the blocking pool. A transaction destroyed without commit
// or rollback is rolled back before its connection goes back to the pool.
namespace kestrova::db::driver {

// One bound parameter. PostgreSQL declares the types other than `text` and
// `null`, whose type it takes from where the parameter stands; the other
// engines bind every value other than NULL as its text and let the database
// convert it.
struct SqlParam {
    enum class Type { null, boolean, int64, float64, text, jsonb };
    Type type = Type::null;
    std::string text;  // the value in the engine's text form ("t"/"f" for a boolean)

    friend bool operator==(const SqlParam&, const SqlParam&) = default;
};

struct SqlCount {
    std::uint64_t affected = 0;
    // Rows the statement's condition found; differs from `affected` only for a
    // MySQL UPDATE that leaves some found rows as they were.
    std::uint64_t matched = 0;
};

using SqlTextRow = std::vector<std::optional<std::string>>;

// Failures are driver errors with the engine's own text alone.
class SqlTransaction {
public:
    virtual ~SqlTransaction() = default;
    virtual std::expected<SqlCount, DbError> execute(std::string_view sql, std::span<const SqlParam> params) = 0;
    // A statement without parameters whose cells are read as texts (NULL: none).
    virtual std::expected<std::vector<SqlTextRow>, DbError> query(std::string_view sql) = 0;
    virtual std::expected<void, DbError> commit() = 0;
    virtual std::expected<void, DbError> rollback() = 0;
};

}  // namespace kestrova::db::driver
