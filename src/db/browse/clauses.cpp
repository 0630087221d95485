/*
 * Turns filter and sort items into SQL text and keeps the filter values apart as parameters.
 * build_select and build_count both begin with build_where, which feeds the items one by one to a
 * single ConditionWriter; the writer returns each condition's text and collects its values in the
 * same pass. Text and parameters have to travel together in that order, because a placeholder
 * finds its value by position. bind_filter_value is the later step that turns one collected value
 * into a driver parameter. The first item that fails ends the build with its error, and no partial
 * statement is returned.
 */
#include "db/browse/clauses.hpp"

#include "db/browse/identifier_quote.hpp"

#include <charconv>

namespace kestrova::db::browse {

namespace {

using settings::DbDriver;

bool is_mysql(DbDriver driver) { return driver == DbDriver::mysql || driver == DbDriver::mariadb; }

// The pieces are views into the caller's text, which must outlive them. Empty pieces are kept:
// "a||b" gives "a", "" and "b", and an empty text gives one empty piece, so the result has at
// least one entry.
std::vector<std::string_view> split_bars(std::string_view value) {
    std::vector<std::string_view> parts;
    while (true) {
        const auto bar = value.find('|');
        parts.push_back(value.substr(0, bar));
        if (bar == std::string_view::npos) return parts;
        value.remove_prefix(bar + 1);
    }
}

// One writer serves a whole WHERE clause: params_ grows across conditions, so Postgres placeholder
// numbers run on from one condition to the next.
class ConditionWriter {
public:
    explicit ConditionWriter(DbDriver driver) : driver_(driver) {}

    std::expected<std::string, DbError> condition(const FilterItem& item) {
        const std::string c = quote_ident(driver_, item.column);
        const std::string& v = item.value;
        using K = FilterParam::Kind;
        // Comparisons add their value as Inferred, patterns as Text. Outside Postgres, Eq with
        // "42" is therefore bound as an integer, while Like with "42" stays a text pattern.
        switch (item.op) {
        case FilterOp::Eq: return c + " = " + add(K::Inferred, v);
        case FilterOp::Ne: return c + " <> " + add(K::Inferred, v);
        case FilterOp::Lt: return c + " < " + add(K::Inferred, v);
        case FilterOp::Lte: return c + " <= " + add(K::Inferred, v);
        case FilterOp::Gt: return c + " > " + add(K::Inferred, v);
        case FilterOp::Gte: return c + " >= " + add(K::Inferred, v);
        case FilterOp::Like: return c + " LIKE " + add(K::Text, v);
        case FilterOp::NotLike: return c + " NOT LIKE " + add(K::Text, v);
        case FilterOp::ILike:
            if (driver_ == DbDriver::postgres) return c + " ILIKE " + add(K::Text, v);
            // ILIKE is Postgres syntax, so the other engines compare both sides in lower case.
            return "LOWER(" + c + ") LIKE LOWER(" + add(K::Text, v) + ")";
        case FilterOp::In: return list(c, " IN (", v);
        case FilterOp::NotIn: return list(c, " NOT IN (", v);
        case FilterOp::IsNull: return c + " IS NULL";
        case FilterOp::IsNotNull: return c + " IS NOT NULL";
        case FilterOp::Between: return range(c, " BETWEEN ", item);
        case FilterOp::NotBetween: return range(c, " NOT BETWEEN ", item);
        // The percent sign joins the bound value, not the SQL text: StartsWith with "ab" on MySQL
        // gives LIKE ? and the parameter "ab%".
        case FilterOp::StartsWith: return c + " LIKE " + add(K::Text, v + "%");
        case FilterOp::EndsWith: return c + " LIKE " + add(K::Text, "%" + v);
        case FilterOp::Contains: return c + " LIKE " + add(K::Text, "%" + v + "%");
        case FilterOp::Regex:
            if (is_mysql(driver_)) return c + " REGEXP " + add(K::Text, v);
            if (driver_ == DbDriver::postgres) return c + " ~ " + add(K::Text, v);
            return std::unexpected(DbError::invalid_input("regex filter not supported on this driver"));
        }
        return std::unexpected(DbError::invalid_input("unknown filter"));
    }

    // Moves the list out of the writer, so it is called once, after the last condition.
    std::vector<FilterParam> take_params() { return std::move(params_); }

private:
    std::string add(FilterParam::Kind kind, std::string value) {
        params_.push_back(FilterParam{kind, std::move(value)});
        // The value is already in the list here, so its size is the 1-based number: the first
        // value becomes $1.
        if (driver_ == DbDriver::postgres) return "$" + std::to_string(params_.size());
        return "?";
    }

    std::string list(const std::string& c, std::string_view opening, std::string_view value) {
        std::string placeholders;
        for (auto piece : split_bars(value)) {
            // Empty pieces take no placeholder: "1||2" lists two values, and "|" lists none and
            // ends in the constant condition below.
            if (piece.empty()) continue;
            if (!placeholders.empty()) placeholders += ", ";
            placeholders += add(FilterParam::Kind::Inferred, std::string(piece));
        }
        // An empty list matches no row, for NOT IN as for IN.
        if (placeholders.empty()) return "1 = 0";
        return c + std::string(opening) + placeholders + ")";
    }

    std::expected<std::string, DbError> range(const std::string& c, std::string_view keyword, const FilterItem& item) {
        const auto bounds = split_bars(item.value);
        // Exactly one bar is needed: "5" splits into one piece and "1|2|3" into three, and both
        // are refused before a parameter is added.
        if (bounds.size() != 2)
            return std::unexpected(
                DbError::invalid_input(std::string(filter_op_name(item.op)) + " expects 'low|high'"));
        // Two separate statements fix the order, low first. Inside one chain of + the calls to add
        // could run in either order, and with "?" placeholders the bounds could then swap.
        const std::string low = add(FilterParam::Kind::Inferred, std::string(bounds[0]));
        const std::string high = add(FilterParam::Kind::Inferred, std::string(bounds[1]));
        return c + std::string(keyword) + low + " AND " + high;
    }

    DbDriver driver_;
    std::vector<FilterParam> params_;
};

}  // namespace

driver::Param bind_filter_value(DbDriver driver, const FilterParam& param) {
    if (param.kind == FilterParam::Kind::Text || driver == DbDriver::postgres) return param.value;
    std::string_view text = param.value;
    // One sign at most; from_chars itself takes "-" but not "+".
    const bool plus = text.starts_with('+');
    if (plus) text.remove_prefix(1);
    const char* end = text.data() + text.size();
    std::int64_t integer = 0;
    // With the plus removed, "+-5" would read as -5; this check keeps such a text from being taken
    // as a number.
    if (!text.empty() && !(plus && text.front() == '-')) {
        // The whole text has to be consumed. "12" gives an integer; "12.5" stops at the dot and is
        // read as a double below, as is a whole number too large for 64 bits.
        if (auto [ptr, ec] = std::from_chars(text.data(), end, integer); ec == std::errc{} && ptr == end)
            return integer;
        double real = 0;
        if (auto [ptr, ec] = std::from_chars(text.data(), end, real); ec == std::errc{} && ptr == end) return real;
    }
    // The text goes back as it was written, with any leading plus still in place.
    return param.value;
}

std::expected<WhereClause, DbError> build_where(DbDriver driver, const std::vector<FilterItem>& filters) {
    WhereClause clause;
    ConditionWriter writer(driver);
    for (const auto& item : filters) {
        auto condition = writer.condition(item);
        if (!condition) return std::unexpected(std::move(condition.error()));
        clause.text += clause.text.empty() ? " WHERE " : " AND ";
        clause.text += *condition;
    }
    clause.params = writer.take_params();
    return clause;
}

std::expected<Statement, DbError> build_select(DbDriver driver, std::string_view table, std::string_view select_list,
                                               std::uint64_t offset, std::uint64_t limit,
                                               const std::vector<SortItem>& sort,
                                               const std::vector<FilterItem>& filters) {
    auto where = build_where(driver, filters);
    if (!where) return std::unexpected(std::move(where.error()));
    Statement statement;
    // select_list enters the text as given, so the caller must pass finished SQL with its names
    // already quoted.
    statement.text = "SELECT " + std::string(select_list) + " FROM " + quote_qualified(driver, table) + where->text;
    for (std::size_t i = 0; i < sort.size(); ++i) {
        statement.text += i == 0 ? " ORDER BY " : ", ";
        statement.text += quote_ident(driver, sort[i].column);
        statement.text += sort[i].direction == SortDirection::Desc ? " DESC" : " ASC";
    }
    // limit is at most 1000 from every caller; one extra row tells whether more follow.
    statement.text += " LIMIT " + std::to_string(limit + 1) + " OFFSET " + std::to_string(offset);
    // Only the filters have placeholders; limit and offset are unsigned numbers written straight
    // into the text.
    statement.params = std::move(where->params);
    return statement;
}

std::expected<Statement, DbError> build_count(DbDriver driver, std::string_view table,
                                              const std::vector<FilterItem>& filters) {
    // Built from the same WHERE text as the page, so equal filters count the rows that the pages
    // run through.
    auto where = build_where(driver, filters);
    if (!where) return std::unexpected(std::move(where.error()));
    return Statement{"SELECT COUNT(*) FROM " + quote_qualified(driver, table) + where->text, std::move(where->params)};
}

}  // namespace kestrova::db::browse
