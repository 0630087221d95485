#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "db/browse/items.hpp"
#include "db/driver/rows.hpp"
#include "db/error.hpp"
#include "settings/database.hpp"

// The grid's page and count statements: sort keys and filter items become SQL
// text with quoted identifiers and bound parameters, never pasted values.
namespace kestrova::db::browse {

struct FilterParam {
    // Inferred: bound as an integer, a double or text, whichever its text reads as first.
    enum class Kind { Inferred, Text };
    Kind kind = Kind::Inferred;
    std::string value;

    friend bool operator==(const FilterParam&, const FilterParam&) = default;
};

struct WhereClause {
    std::string text;  // empty, or " WHERE " and the conditions joined by " AND "
    std::vector<FilterParam> params;
};

struct Statement {
    std::string text;
    std::vector<FilterParam> params;  // in placeholder order
};

// Invalid input for a BETWEEN value that is not "low|high" and for a regex
// filter on an engine without a regex operator.
std::expected<WhereClause, DbError> build_where(settings::DbDriver driver, const std::vector<FilterItem>& filters);

// SELECT <select list> FROM <table> [WHERE ...] [ORDER BY ...] LIMIT <limit + 1> OFFSET <offset>.
std::expected<Statement, DbError> build_select(settings::DbDriver driver, std::string_view table,
                                               std::string_view select_list, std::uint64_t offset, std::uint64_t limit,
                                               const std::vector<SortItem>& sort,
                                               const std::vector<FilterItem>& filters);

std::expected<Statement, DbError> build_count(settings::DbDriver driver, std::string_view table,
                                              const std::vector<FilterItem>& filters);

// Inferred values bind as a 64-bit integer when their whole text is one (one
// optional sign), else as a double (exponents, inf and nan included), else as
// text; Text values as text. Postgres is sent the text itself untyped, so the
// server reads it as the type of the column it is compared with.
driver::Param bind_filter_value(settings::DbDriver driver, const FilterParam& param);

}  // namespace kestrova::db::browse
