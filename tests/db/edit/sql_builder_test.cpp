/*
 * Tests how row edits become parameterised SQL. op_of and ops_of parse JSON into ops; build sends
 * a single op to build_update, build_insert or build_delete, while plan_sql_edits takes a whole
 * batch, picks the strategy for finding rows from the driver and key columns, and adds a warning
 * where there is no key. The expected texts fix the quoting, the placeholder style and the order
 * of the parameters, which must match that of the placeholders.
 */
#include "db/edit/sql_builder.hpp"

#include "edit_test_support.hpp"

namespace kestrova::db::edit {
namespace {

using nlohmann::json;
using test::op_of;
using test::params_json;
using S = EditStrategy;
using Keys = std::vector<std::string>;

enum class Builder { update, insert, remove };

// Shared by the success and the refusal tests. In the refusal test sql holds the expected error
// message and params is unused. The keys matter only to the primary_key strategy.
struct Case {
    std::string name;
    DbDriver driver;
    Builder builder;
    S strategy;
    Keys keys;
    json op;
    std::string sql;
    json params;
};

// The table is "t" in every case. Inserts have no row to find, so strategy and keys are not passed
// on for them.
std::expected<BuiltStatement, DbError> build(const Case& c) {
    const auto op = op_of(c.op);
    switch (c.builder) {
    case Builder::update: return build_update(c.driver, "t", op, c.strategy, c.keys);
    case Builder::insert: return build_insert(c.driver, "t", op);
    case Builder::remove: return build_delete(c.driver, "t", op, c.strategy, c.keys);
    }
    // Each enumerator returns inside the switch; this gives the function a result on the path
    // after it.
    return std::unexpected(DbError::invalid_input("unreachable"));
}

// Set columns come out in byte order and take the first placeholders, then the key follows: {"b":
// "x", "a": 1} with id 7 gives a = $1, b = $2, id = $3 and the parameters 1, "x", 7. Byte order
// puts "B" before "_x" before "a".
TEST(SqlEditBuilders, StatementsBindEveryValueInPlaceholderOrder) {
    // A null among the values being matched becomes IS NULL and uses no placeholder, so with k2
    // null, k1 is $1 and k3 is $2. A null being written, or a null rowid, is bound like other
    // values. Key columns follow the key list, and extra pkValues entries are ignored. Only
    // Postgres keys are cast to text. MySQL and MariaDB add LIMIT 1 when matching by all columns,
    // since duplicates could match too.
    const std::vector<Case> cases = {
        {"pg update: set placeholders first, key cast to text",
         DbDriver::postgres,
         Builder::update,
         S::primary_key,
         {"id"},
         {{"pkValues", {{"id", 7}}}, {"set", {{"b", "x"}, {"a", 1}}}},
         R"(UPDATE "t" SET "a" = $1, "b" = $2 WHERE "id"::text = $3::text)",
         {1, "x", 7}},
        {"pg composite key with a null in the middle",
         DbDriver::postgres,
         Builder::remove,
         S::primary_key,
         {"k1", "k2", "k3"},
         {{"pkValues", {{"k1", 1}, {"k2", nullptr}, {"k3", "c"}, {"other", 9}}}},
         R"(DELETE FROM "t" WHERE "k1"::text = $1::text AND "k2" IS NULL AND "k3"::text = $2::text)",
         {1, "c"}},
        {"mysql key without casts",
         DbDriver::mysql,
         Builder::update,
         S::primary_key,
         {"id"},
         {{"pkValues", {{"id", 1}}}, {"set", {{"v", nullptr}}}},
         "UPDATE `t` SET `v` = ? WHERE `id` = ?",
         {nullptr, 1}},
        {"pg all columns: no casts, nulls tested, old values matched",
         DbDriver::postgres,
         Builder::update,
         S::all_columns_where,
         {},
         {{"rowFull", {{"b", 2}, {"a", nullptr}}}, {"set", {{"b", 3}}}},
         R"(UPDATE "t" SET "b" = $1 WHERE "a" IS NULL AND "b" = $2)",
         {3, 2}},
        {"mysql all columns find one row only",
         DbDriver::mysql,
         Builder::update,
         S::all_columns_where,
         {},
         {{"rowFull", {{"a", 1}, {"b", 2}}}, {"set", {{"b", 3}}}},
         "UPDATE `t` SET `b` = ? WHERE `a` = ? AND `b` = ? LIMIT 1",
         {3, 1, 2}},
        {"mysql delete by all columns",
         DbDriver::mariadb,
         Builder::remove,
         S::all_columns_where,
         {},
         {{"rowFull", {{"a", 1}}}},
         "DELETE FROM `t` WHERE `a` = ? LIMIT 1",
         {1}},
        {"all null row binds nothing",
         DbDriver::sqlite,
         Builder::remove,
         S::all_columns_where,
         {},
         {{"rowFull", {{"a", nullptr}, {"b", nullptr}}}},
         R"(DELETE FROM "t" WHERE "a" IS NULL AND "b" IS NULL)",
         json::array()},
        {"rowid ignores key columns",
         DbDriver::sqlite,
         Builder::remove,
         S::rowid,
         {},
         {{"pkValues", {{"id", 1}, {"rowid", 5}}}},
         R"(DELETE FROM "t" WHERE rowid = ?)",
         {5}},
        {"pg rowid placeholder runs on after the set list",
         DbDriver::postgres,
         Builder::update,
         S::rowid,
         {},
         {{"pkValues", {{"rowid", nullptr}}}, {"set", {{"a", 1}, {"b", 2}}}},
         R"(UPDATE "t" SET "a" = $1, "b" = $2 WHERE rowid = $3)",
         {1, 2, nullptr}},
        {"insert in byte order, nulls bound",
         DbDriver::postgres,
         Builder::insert,
         S::primary_key,
         {},
         {{"kind", "insert"}, {"values", {{"a", 1}, {"_x", nullptr}, {"B", true}}}},
         R"(INSERT INTO "t" ("B", "_x", "a") VALUES ($1, $2, $3))",
         {true, nullptr, 1}},
        {"quotes inside names are doubled",
         DbDriver::mysql,
         Builder::insert,
         S::primary_key,
         {},
         {{"values", {{"we`ird\"", {1, 2}}}}},
         "INSERT INTO `t` (`we``ird\"`) VALUES (?)",
         {{1, 2}}},
    };
    for (const auto& c : cases) {
        auto built = build(c);
        ASSERT_TRUE(built) << c.name << ": " << built.error().display();
        EXPECT_EQ(built->sql, c.sql) << c.name;
        // Comparing as a JSON array checks count, order and type together, so a number turned into
        // a string would fail.
        EXPECT_EQ(params_json(built->params), c.params) << c.name;
    }
}

TEST(SqlEditBuilders, RefusalsCarryTheFirstFaultsMessage) {
    // The order of the checks shows in the row with an empty set and a Mongo strategy: the empty
    // set is reported first, and only with a filled set does the strategy message appear. Insert
    // tells a missing values map, which null counts as, from an empty one.
    const std::vector<Case> cases = {
        {"missing key",
         DbDriver::postgres,
         Builder::update,
         S::primary_key,
         {"a", "b"},
         {{"pkValues", {{"a", 1}}}, {"set", {{"x", 1}}}},
         "missing PK value for column 'b'",
         {}},
        {"empty key list",
         DbDriver::postgres,
         Builder::remove,
         S::primary_key,
         {},
         json::object(),
         "build_delete: PrimaryKey strategy requires non-empty pks",
         {}},
        {"rowid spelled otherwise",
         DbDriver::sqlite,
         Builder::remove,
         S::rowid,
         {},
         {{"pkValues", {{"__rowid", 1}}}},
         "SQLite rowid fallback requires a 'rowid' entry in pkValues",
         {}},
        {"replace is never a delete",
         DbDriver::mysql,
         Builder::remove,
         S::replace_all_columns,
         {},
         json::object(),
         "build_delete: ReplaceAllColumns is insert-shaped only; use AllColumnsWhere for MySQL/MariaDB no-PK DELETE",
         {}},
        {"no fetched row",
         DbDriver::postgres,
         Builder::remove,
         S::all_columns_where,
         {},
         json::object(),
         "all-column WHERE fallback requires rowFull",
         {}},
        {"fetched row with a blob placeholder",
         DbDriver::postgres,
         Builder::remove,
         S::all_columns_where,
         {},
         {{"rowFull", {{"a", 1}, {"data", "[BLOB 16 bytes]"}}}},
         "rowFull column 'data' holds a placeholder instead of its bytes; the row cannot be matched",
         {}},
        {"document strategy on delete",
         DbDriver::postgres,
         Builder::remove,
         S::redis_type,
         {},
         json::object(),
         "build_delete is SQL-only; use mongo_preview / redis_preview",
         {}},
        {"empty set wins over the strategy",
         DbDriver::postgres,
         Builder::update,
         S::mongo_id_set,
         {},
         json::object(),
         "edit op has empty SET map",
         {}},
        {"document strategy on update",
         DbDriver::postgres,
         Builder::update,
         S::mongo_id_set,
         {},
         {{"set", {{"a", 1}}}},
         "build_update is SQL-only; use mongo_preview / redis_preview",
         {}},
        {"insert without values",
         DbDriver::postgres,
         Builder::insert,
         S::primary_key,
         {},
         {{"values", nullptr}},
         "insert op has no values map",
         {}},
        {"insert with empty values",
         DbDriver::postgres,
         Builder::insert,
         S::primary_key,
         {},
         {{"values", json::object()}},
         "insert op has empty values map",
         {}},
    };
    for (const auto& c : cases) {
        auto built = build(c);
        ASSERT_FALSE(built) << c.name << ": " << built->sql;
        EXPECT_EQ(built.error().kind, DbError::Kind::invalid_input) << c.name;
        // The bare text is compared here, without the "invalid input: " prefix that display() puts
        // in front.
        EXPECT_EQ(built.error().text, c.sql) << c.name;
    }
}

// Only a whole value of the form "[BLOB 16 bytes]" with digits is taken for a placeholder. These
// three have a letter for the number, no number, or text before the bracket, so they are ordinary
// strings and are bound as they are.
TEST(SqlEditBuilders, BlobLikeTextsThatAreNotPlaceholdersStillMatch) {
    for (const char* text : {"[BLOB x bytes]", "[BLOB  bytes]", "a [BLOB 1 bytes]"}) {
        auto built = build_delete(DbDriver::postgres, "t", op_of({{"rowFull", {{"a", text}}}}), S::all_columns_where,
                                  {});
        ASSERT_TRUE(built) << text;
        EXPECT_EQ(params_json(built->params), json::array({text}));
    }
}

TEST(SqlEditBuilders, TableTextsSplitAtTheFirstDot) {
    // Only the first dot separates schema and table, so "a.b.c" is table "b.c" in schema "a", and
    // ".t" keeps an empty schema name. Without a dot there is a single quoted name.
    const std::vector<std::tuple<DbDriver, std::string, std::string>> cases = {
        {DbDriver::postgres, "public.users", R"("public"."users")"},
        {DbDriver::postgres, "a.b.c", R"("a"."b.c")"},
        {DbDriver::postgres, ".t",
         R"("".)"
         "\"t\""},
        {DbDriver::mysql, "plain", "`plain`"},
        {DbDriver::postgres, "x\"y", R"("x""y")"},
    };
    // The column is called "a.b" in each case to show that column names are never split: it stays
    // one quoted name while the table text beside it is divided.
    for (const auto& [driver, text, quoted] : cases) {
        auto built = build_insert(driver, text, op_of({{"values", {{"a.b", 1}}}}));
        ASSERT_TRUE(built);
        const std::string column = driver == DbDriver::mysql ? "`a.b`" : "\"a.b\"";
        EXPECT_EQ(built->sql, "INSERT INTO " + quoted + " (" + column + ") VALUES (" +
                                  (driver == DbDriver::postgres ? "$1" : "?") + ")")
            << text;
    }
}

TEST(SqlEditPlanning, StrategyAndWarningFollowTheKeyAndTheOpKinds) {
    // These ops carry the old row, the id and the rowid together, so the same op can be planned
    // under each strategy and only driver and keys decide which is used.
    const json update = {{"set", {{"a", 1}}}, {"rowFull", {{"a", 0}}}, {"pkValues", {{"id", 1}, {"rowid", 1}}}};
    const json remove = {{"kind", "delete"}, {"rowFull", {{"a", 0}}}, {"pkValues", {{"id", 1}, {"rowid", 1}}}};
    const json insert = {{"kind", "insert"}, {"values", {{"a", 1}}}};
    const std::string all_update =
        "Table has no primary key; using all-column WHERE match. This is slow on large tables and may match multiple "
        "rows if duplicates exist.";
    const std::string all_delete =
        "Table has no primary key; DELETE uses all-column WHERE match. May affect multiple rows if duplicates exist.";
    const std::string rowid_update =
        "Table has no primary key; using SQLite rowid. Make sure the row was fetched with `SELECT rowid AS __rowid, "
        "*`.";
    struct Plan {
        DbDriver driver;
        Keys keys;
        json ops;
        S strategy;
        std::optional<std::string> warning;
    };
    // Key columns settle the strategy; without them SQLite uses rowid and the others match all
    // columns. An update in the batch decides the warning even beside a delete, a delete alone has
    // its own text, and inserts or an empty batch give none.
    const std::vector<Plan> cases = {
        {DbDriver::postgres, {"id"}, {update, remove}, S::primary_key, std::nullopt},
        {DbDriver::postgres, {}, {remove}, S::all_columns_where, all_delete},
        {DbDriver::postgres, {}, {update, remove}, S::all_columns_where, all_update},
        {DbDriver::mysql, {}, {update, remove}, S::all_columns_where, all_update},
        {DbDriver::sqlite, {}, {insert}, S::rowid, std::nullopt},
        {DbDriver::sqlite, {}, {remove}, S::rowid, "Table has no primary key; DELETE uses SQLite rowid."},
        {DbDriver::sqlite, {}, {update}, S::rowid, rowid_update},
        {DbDriver::postgres, {}, json::array(), S::all_columns_where, std::nullopt},
    };
    for (const auto& c : cases) {
        auto plan = plan_sql_edits(c.driver, "t", test::ops_of(c.ops), c.keys);
        ASSERT_TRUE(plan) << plan.error().display();
        EXPECT_EQ(plan->strategy, c.strategy) << c.ops;
        EXPECT_EQ(plan->warning, c.warning) << c.ops;
        // One statement per op, so an empty batch gives an empty plan and not an error.
        EXPECT_EQ(plan->statements.size(), c.ops.size());
    }
    // The second op is an empty object, read as an update with nothing to set. Its fault refuses
    // the whole plan although the first op is valid.
    auto refused = plan_sql_edits(DbDriver::postgres, "t", test::ops_of({update, json::object()}), {"id"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "invalid input: edit op has empty SET map");
}

// The strategy is reported as "primary-key" even for an insert, because it follows from the key
// list. A missing warning is written as null instead of being left out, and the parameter stays
// the number 1.5.
TEST(SqlEditPlanning, ThePreviewWritesItsKeysInOrderWithNullsKept) {
    auto plan = plan_sql_edits(DbDriver::postgres, "t", test::ops_of({{{"kind", "insert"}, {"values", {{"a", 1.5}}}}}),
                               {"id"});
    ASSERT_TRUE(plan);
    EXPECT_EQ(
        record::to_json_text(*plan),
        R"j({"strategy":"primary-key","statements":[{"sql":"INSERT INTO \"t\" (\"a\") VALUES ($1)","params":[1.5]}],"warning":null})j");
    ;
}

}  // namespace
}  // namespace kestrova::db::edit
