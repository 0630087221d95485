/*
 * Pins the output of two text functions that need no database. One cuts an index definition into
 * key columns and included columns, the other writes a table description out as CREATE statements.
 * Inputs are built by hand to reach odd names, empty parts and malformed definitions that a live
 * server would seldom produce.
 */
#include <gtest/gtest.h>

#include "db/schema/ddl.hpp"
#include "db/schema/index_definition.hpp"

namespace kestrova::db::introspect {
namespace {

// The two counts matter when the definition has no INCLUDE clause. For (a, b, c) with 1 key of 3
// columns, a is the key and b and c are included.
TEST(IndexDefinition, KeysAreFirstWordsAndIncludedColumnsComeFromTheClauseOrTheCounts) {
    struct Case {
        std::string definition;
        std::size_t keys;
        std::size_t all;
        std::vector<std::string> columns;
        std::vector<std::string> included;
    };
    // Only the first word of an entry is kept, so "a DESC" gives a. INCLUDE is matched in either
    // case, and the empty entry after "b ," is dropped. Where (a, b) is said to have 3 columns,
    // the entries do not add up to the count and both stay keys. A missing closing parenthesis
    // yields nothing, and a no-break space is trimmed like a blank.
    const Case cases[] = {
        {"CREATE INDEX i ON s.t USING btree (a DESC, b COLLATE \"C\" text_pattern_ops)", 2, 2, {"a", "b"}, {}},
        {"CREATE INDEX i ON s.t USING btree (a) INCLUDE (b, c)", 1, 3, {"a"}, {"b", "c"}},
        {"CREATE INDEX i ON s.t USING btree (a) include ( b ,  )", 1, 2, {"a"}, {"b"}},
        {"CREATE INDEX i ON s.t USING btree (lower(name::text))", 1, 1, {"lower(name::text)"}, {}},
        // An expression with a blank keeps its first word; one with a comma splits.
        {"CREATE INDEX i ON s.t USING btree ((a + b))", 1, 1, {"(a"}, {}},
        {"CREATE INDEX i ON s.t USING btree (COALESCE(a, b))", 1, 1, {"COALESCE(a", "b)"}, {}},
        // Without the clause, the entries past the key count are the included ones.
        {"CREATE INDEX i ON s.t (a, b, c)", 1, 3, {"a"}, {"b", "c"}},
        {"CREATE INDEX i ON s.t (a, b)", 1, 3, {"a", "b"}, {}},
        {"CREATE INDEX i ON s.t ()", 0, 0, {}, {}},
        {"no parenthesis", 0, 0, {}, {}},
        {"CREATE INDEX i ON s.t (a", 1, 1, {}, {}},
        {"CREATE INDEX i ON s.t (a,\u00a0b)", 2, 2, {"a", "b"}, {}},
    };
    for (const auto& c : cases) {
        auto parts = split_index_definition(c.definition, c.keys, c.all);
        EXPECT_EQ(parts.keys, c.columns) << c.definition;
        EXPECT_EQ(parts.included, c.included) << c.definition;
    }
}

// Pairs plain parts with awkward ones: names that contain quotes, an index with no algorithm, and
// one that is unique, partial and covering. The second column leaves nullable unset, and the
// expected text has no NOT NULL for it.
TableSchema sample_table() {
    TableSchema table;
    ColumnSchema id{.name = "id", .dataType = "integer", .nullable = false, .defaultValue = "nextval('s'::regclass)"};
    ColumnSchema quoted{.name = "say \"hi\"", .dataType = "text", .defaultValue = ""};
    table.columns = {id, quoted};
    table.primaryKeys = {"id", "say \"hi\""};
    table.checkConstraints = {{"positive", "CHECK (id > 0)"}};
    // An empty algorithm leaves out the USING part altogether; compare the two index lines in the
    // expected text.
    IndexSchema plain{.name = "t_\"x", .columns = {"id"}, .algorithm = ""};
    IndexSchema covering{.name = "cover",
                         .columns = {"id", "lower(x)"},
                         .unique = true,
                         .algorithm = "btree",
                         .condition = "id > 1",
                         .includeColumns = {"a", "b"}};
    table.indexes = {plain, covering};
    table.triggers = {{"Trig \"1\"", "INSERT, UPDATE", "AFTER", "EXECUTE FUNCTION f()"}};
    return table;
}

TEST(TableDefinition, PostgresTextQuotesIdentifiersAndWritesStoredTextsAsTheyAre) {
    // Quoted names get their inner quotes doubled, so my"s becomes "my""s". Index columns,
    // conditions and check texts are copied unquoted, because they may be expressions such as
    // lower(x).
    EXPECT_EQ(build_table_ddl("my\"s", "t", sample_table()),
              "-- Table Definition\n"
              "CREATE TABLE \"my\"\"s\".\"t\" (\n"
              "    \"id\" integer NOT NULL DEFAULT nextval('s'::regclass),\n"
              "    \"say \"\"hi\"\"\" text DEFAULT ,\n"
              "    PRIMARY KEY (\"id\", \"say \"\"hi\"\"\"),\n"
              "    CONSTRAINT \"positive\" CHECK (id > 0)\n"
              ");\n"
              "\n-- Indices\n"
              "CREATE INDEX \"t_\"\"x\" ON \"my\"\"s\".\"t\" (id);\n"
              "CREATE UNIQUE INDEX \"cover\" ON \"my\"\"s\".\"t\" USING btree (id, lower(x)) INCLUDE (a, b) WHERE id > "
              "1;\n"
              "\n-- Triggers\n"
              "CREATE TRIGGER Trig \"1\" AFTER INSERT, UPDATE ON \"my\"\"s\".\"t\" EXECUTE FUNCTION f();\n");
    // Without columns only a blank line stands between the parentheses, and the index and trigger
    // headings are left out.
    EXPECT_EQ(build_table_ddl("public", "empty", TableSchema{}),
              "-- Table Definition\nCREATE TABLE \"public\".\"empty\" (\n\n);\n");
}

}  // namespace
}  // namespace kestrova::db::introspect
