/*
 * Checks the SQL text and parameter lists that the clause builders return, with no database
 * involved. A FilterItem goes into build_where, which gives a WHERE clause and its FilterParam
 * list in placeholder order; build_select and build_count put that clause behind a quoted table
 * name. The driver decides the quote character, the placeholder style and a few operators, so most
 * cases pair an input with an engine. The last test covers the following step, where
 * bind_filter_value turns a FilterParam into the value handed to the driver.
 */
#include <gtest/gtest.h>

#include "db/browse/clauses.hpp"
#include "db/browse/identifier_quote.hpp"

namespace kestrova::db::browse {
namespace {

using settings::DbDriver;
using K = FilterParam::Kind;

// The driver picks the quote character: backtick for MySQL and MariaDB, double quote for the other
// engines listed. That character is doubled inside the name and the other one is left alone, so x`
// on MariaDB becomes `x```. quote_ident keeps dots as part of the name, while quote_qualified cuts
// once: a.b.c becomes "a"."b.c".
TEST(IdentifierQuote, EachEngineDoublesOnlyItsOwnQuoteAndTablesSplitAtTheFirstDot) {
    struct Case {
        DbDriver driver;
        std::string_view text;
        std::string ident;
        std::string table;
    };
    const std::vector<Case> cases = {
        {DbDriver::postgres, "users", R"("users")", R"("users")"},
        {DbDriver::postgres, R"(a"b`c)", R"("a""b`c")", R"("a""b`c")"},
        {DbDriver::mysql, R"(a"b`c)", R"(`a"b``c`)", R"(`a"b``c`)"},
        {DbDriver::mariadb, "x`", "`x```", "`x```"},
        {DbDriver::sqlite, "public.users", R"("public.users")", R"("public"."users")"},
        {DbDriver::postgres, "a.b.c", R"("a.b.c")", R"("a"."b.c")"},
        {DbDriver::mysql, ".t", "`.t`", "``.`t`"},
        {DbDriver::postgres, "", R"("")", R"("")"},
        {DbDriver::mongo, "q\"", R"("q""")", R"("q""")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quote_ident(c.driver, c.text), c.ident) << c.text;
        EXPECT_EQ(quote_qualified(c.driver, c.text), c.table) << c.text;
    }
    // A trailing dot gives a schema and an empty table, while a name without a dot leaves the
    // schema unset, which is different from an empty schema.
    auto split = split_table_name("main.");
    EXPECT_EQ(split.schema, "main");
    EXPECT_EQ(split.table, "");
    EXPECT_FALSE(split_table_name("users").schema);
}

// One filter per case, so each text shows one operator alone. The clause starts with a space
// because build_select and build_count place it directly after the table name.
TEST(Clauses, EveryOperatorWritesItsConditionAndParameters) {
    struct Case {
        FilterItem item;
        DbDriver driver;
        std::string text;
        // In placeholder order. Inferred values get their type later from their text; Text values,
        // used for patterns, stay strings.
        std::vector<FilterParam> params;
    };
    // In and NotIn drop empty pieces, so 1|2||3 gives three placeholders, but Between keeps them:
    // 18| has an empty upper bound. Spaces are kept, as in " a". A list with no pieces left
    // becomes 1 = 0 for In and NotIn alike, which matches no row and avoids the invalid IN (). The
    // pattern operators add their own % around the value as given, so 50% becomes %50%% under
    // Contains.
    const std::vector<Case> cases = {
        {{"a", FilterOp::Eq, "1"}, DbDriver::postgres, R"( WHERE "a" = $1)", {{K::Inferred, "1"}}},
        {{"a", FilterOp::Ne, "x"}, DbDriver::mysql, " WHERE `a` <> ?", {{K::Inferred, "x"}}},
        {{"a", FilterOp::Lt, "1"}, DbDriver::sqlite, R"( WHERE "a" < ?)", {{K::Inferred, "1"}}},
        {{"a", FilterOp::Lte, "1"}, DbDriver::sqlite, R"( WHERE "a" <= ?)", {{K::Inferred, "1"}}},
        {{"a", FilterOp::Gt, "1"}, DbDriver::sqlite, R"( WHERE "a" > ?)", {{K::Inferred, "1"}}},
        {{"a", FilterOp::Gte, "1"}, DbDriver::sqlite, R"( WHERE "a" >= ?)", {{K::Inferred, "1"}}},
        {{"a", FilterOp::Like, "5_%"}, DbDriver::sqlite, R"( WHERE "a" LIKE ?)", {{K::Text, "5_%"}}},
        {{"a", FilterOp::NotLike, "x"}, DbDriver::sqlite, R"( WHERE "a" NOT LIKE ?)", {{K::Text, "x"}}},
        {{"a", FilterOp::ILike, "X"}, DbDriver::postgres, R"( WHERE "a" ILIKE $1)", {{K::Text, "X"}}},
        {{"a", FilterOp::ILike, "X"}, DbDriver::mysql, " WHERE LOWER(`a`) LIKE LOWER(?)", {{K::Text, "X"}}},
        {{"a", FilterOp::ILike, "X"}, DbDriver::sqlite, R"( WHERE LOWER("a") LIKE LOWER(?))", {{K::Text, "X"}}},
        {{"id", FilterOp::In, "1|2||3"},
         DbDriver::postgres,
         R"( WHERE "id" IN ($1, $2, $3))",
         {{K::Inferred, "1"}, {K::Inferred, "2"}, {K::Inferred, "3"}}},
        {{"id", FilterOp::NotIn, " a|b"},
         DbDriver::mysql,
         " WHERE `id` NOT IN (?, ?)",
         {{K::Inferred, " a"}, {K::Inferred, "b"}}},
        {{"id", FilterOp::In, ""}, DbDriver::postgres, " WHERE 1 = 0", {}},
        {{"id", FilterOp::In, "|"}, DbDriver::postgres, " WHERE 1 = 0", {}},
        {{"id", FilterOp::NotIn, ""}, DbDriver::sqlite, " WHERE 1 = 0", {}},
        {{"a", FilterOp::IsNull, "ignored"}, DbDriver::postgres, R"( WHERE "a" IS NULL)", {}},
        {{"a", FilterOp::IsNotNull, ""}, DbDriver::mysql, " WHERE `a` IS NOT NULL", {}},
        {{"age", FilterOp::Between, "18|"},
         DbDriver::postgres,
         R"( WHERE "age" BETWEEN $1 AND $2)",
         {{K::Inferred, "18"}, {K::Inferred, ""}}},
        {{"age", FilterOp::NotBetween, "1|2"},
         DbDriver::sqlite,
         R"( WHERE "age" NOT BETWEEN ? AND ?)",
         {{K::Inferred, "1"}, {K::Inferred, "2"}}},
        {{"a", FilterOp::StartsWith, "A"}, DbDriver::sqlite, R"( WHERE "a" LIKE ?)", {{K::Text, "A%"}}},
        {{"a", FilterOp::EndsWith, "z"}, DbDriver::sqlite, R"( WHERE "a" LIKE ?)", {{K::Text, "%z"}}},
        {{"a", FilterOp::Contains, "50%"}, DbDriver::sqlite, R"( WHERE "a" LIKE ?)", {{K::Text, "%50%%"}}},
        {{"a", FilterOp::Regex, "^x"}, DbDriver::postgres, R"( WHERE "a" ~ $1)", {{K::Text, "^x"}}},
        {{"a", FilterOp::Regex, "^x"}, DbDriver::mariadb, " WHERE `a` REGEXP ?", {{K::Text, "^x"}}},
        {{"t.col", FilterOp::Eq, "1"}, DbDriver::postgres, R"( WHERE "t.col" = $1)", {{K::Inferred, "1"}}},
    };
    for (const auto& c : cases) {
        auto where = build_where(c.driver, {c.item});
        // The message reads error() only when the check fails, as the streamed part is not
        // evaluated otherwise.
        ASSERT_TRUE(where) << c.text << ": " << where.error().display();
        EXPECT_EQ(where->text, c.text);
        EXPECT_EQ(where->params, c.params) << c.text;
    }
}

// One counter runs through the whole clause: Eq takes $1, Between $2 and $3, In $4 and $5, IS NULL
// nothing, so Like gets $6. Restarting it per condition would tie values to the wrong column.
TEST(Clauses, PlaceholdersNumberOnAcrossConditionsAndNullTestsTakeNone) {
    const std::vector<FilterItem> filters = {{"a", FilterOp::Eq, "1"},
                                             {"b", FilterOp::Between, "2|3"},
                                             {"c", FilterOp::In, "4|5"},
                                             {"d", FilterOp::IsNull, ""},
                                             {"e", FilterOp::Like, "x"}};
    auto where = build_where(DbDriver::postgres, filters);
    ASSERT_TRUE(where);
    EXPECT_EQ(where->text,
              R"( WHERE "a" = $1 AND "b" BETWEEN $2 AND $3 AND "c" IN ($4, $5) AND "d" IS NULL AND "e" LIKE $6)");
    EXPECT_EQ(where->params.size(), 6u);
    // No filters gives an empty text rather than a bare WHERE, so the result can be appended
    // without a check.
    EXPECT_EQ(build_where(DbDriver::postgres, {})->text, "");
}

// A range needs exactly two pieces: 18 has one and 1|2|3 has three, and both are refused before
// any SQL is sent. The message names the operator, so NotBetween reports itself.
TEST(Clauses, BadRangesAndRegexOnSqliteAreInvalidInput) {
    struct Case {
        FilterItem item;
        DbDriver driver;
        std::string display;
    };
    const std::vector<Case> cases = {
        {{"age", FilterOp::Between, "18"}, DbDriver::postgres, "invalid input: Between expects 'low|high'"},
        {{"age", FilterOp::Between, "1|2|3"}, DbDriver::mysql, "invalid input: Between expects 'low|high'"},
        {{"age", FilterOp::NotBetween, ""}, DbDriver::sqlite, "invalid input: NotBetween expects 'low|high'"},
        {{"a", FilterOp::Regex, "x"}, DbDriver::sqlite, "invalid input: regex filter not supported on this driver"},
    };
    for (const auto& c : cases) {
        // The failing item ends the build even after a good one.
        auto where = build_where(c.driver, {{"ok", FilterOp::Eq, "1"}, c.item});
        ASSERT_FALSE(where) << c.display;
        EXPECT_EQ(where.error().display(), c.display);
        // build_select hands on the error from the filters unchanged.
        auto select = build_select(c.driver, "t", "*", 0, 10, {}, {c.item});
        ASSERT_FALSE(select);
        EXPECT_EQ(select.error().display(), c.display);
    }
}

// The statement asks for one row more than the limit, 51 for a limit of 50, so the reader can tell
// whether more rows follow. Limit and offset stand in the text as numbers, which leaves the
// parameter list to the filters alone.
TEST(Clauses, PageAndCountStatementsQuoteTheTableAndWritePagingAsNumbers) {
    const std::vector<SortItem> sort = {{"name", SortDirection::Desc}, {"id", SortDirection::Asc}};
    const std::vector<FilterItem> filters = {{"age", FilterOp::Gte, "18"}, {"name", FilterOp::StartsWith, "A"}};
    auto pg = build_select(DbDriver::postgres, "public.users", "*", 0, 50, sort, filters);
    ASSERT_TRUE(pg);
    EXPECT_EQ(pg->text, R"(SELECT * FROM "public"."users" WHERE "age" >= $1 AND "name" LIKE $2 )"
                        R"(ORDER BY "name" DESC, "id" ASC LIMIT 51 OFFSET 0)");
    EXPECT_EQ(pg->params, (std::vector<FilterParam>{{K::Inferred, "18"}, {K::Text, "A%"}}));

    auto my = build_select(DbDriver::mysql, "public.users", "*", 600, 300, sort, filters);
    ASSERT_TRUE(my);
    EXPECT_EQ(my->text,
              "SELECT * FROM `public`.`users` WHERE `age` >= ? AND `name` LIKE ? "
              "ORDER BY `name` DESC, `id` ASC LIMIT 301 OFFSET 600");

    // A limit of 0 still asks for one row. The column list is written as passed, and without sort
    // items there is no ORDER BY.
    auto lite = build_select(DbDriver::sqlite, "items", "rowid AS __rowid__, *", 0, 0, {}, {});
    ASSERT_TRUE(lite);
    EXPECT_EQ(lite->text, R"(SELECT rowid AS __rowid__, * FROM "items" LIMIT 1 OFFSET 0)");

    // The count takes the same filters as the page but no sorting or paging.
    auto count = build_count(DbDriver::mariadb, "shop.it`ems", filters);
    ASSERT_TRUE(count);
    EXPECT_EQ(count->text, "SELECT COUNT(*) FROM `shop`.`it``ems` WHERE `age` >= ? AND `name` LIKE ?");
    EXPECT_EQ(count->params.size(), 2u);
    EXPECT_EQ(build_count(DbDriver::sqlite, "t", {})->text, R"(SELECT COUNT(*) FROM "t")");
}

}  // namespace
}  // namespace kestrova::db::browse

namespace kestrova::db::browse {
namespace {

// For MySQL and SQLite the text is tried as a 64-bit integer, then as a double, and otherwise
// stays a string. For PostgreSQL it stays text, so the server can read it as the type of the
// column.
TEST(Clauses, InferredValuesBindByTheirTextAloneAndPostgresGetsTheTextUntyped) {
    using P = driver::Param;
    // The whole text must be a number: 12abc and " 5" stay strings. One leading plus is accepted,
    // but +-5 and ++5 are not numbers. 9223372036854775807 is the largest 64-bit integer, so the
    // value one higher becomes a double.
    const std::vector<std::pair<std::string, P>> cases = {
        {"42", P(std::int64_t{42})},
        {"-7", P(std::int64_t{-7})},
        {"+5", P(std::int64_t{5})},
        {"007", P(std::int64_t{7})},
        {"9223372036854775807", P(std::int64_t{9223372036854775807})},
        {"3.5", P(3.5)},
        {"1e3", P(1000.0)},
        {"9223372036854775808", P(9223372036854775808.0)},
        {"abc", P(std::string("abc"))},
        {"12abc", P(std::string("12abc"))},
        {"", P(std::string(""))},
        {" 5", P(std::string(" 5"))},
        {"+-5", P(std::string("+-5"))},
        {"++5", P(std::string("++5"))},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(bind_filter_value(settings::DbDriver::mysql, {FilterParam::Kind::Inferred, text}), expected) << text;
        EXPECT_EQ(bind_filter_value(settings::DbDriver::postgres, {FilterParam::Kind::Inferred, text}), P(text))
            << text;
    }
    // Checked by type and not by value, because NaN is not equal to itself.
    for (std::string word : {"inf", "Infinity", "NaN"}) {
        auto bound = bind_filter_value(settings::DbDriver::sqlite, {FilterParam::Kind::Inferred, word});
        EXPECT_TRUE(std::holds_alternative<double>(bound)) << word;
    }
    // The Text kind skips the inference, so a pattern made of digits is still bound as a string.
    EXPECT_EQ(bind_filter_value(settings::DbDriver::sqlite, {FilterParam::Kind::Text, "42"}), P(std::string("42")));
}

}  // namespace
}  // namespace kestrova::db::browse
