/*
 * Checks parse_statements, which takes a dialect and a text of SQL and gives back either a list of
 * statements or one error, and dialect_for, which picks the dialect from a database driver. Each
 * test walks a table of inputs, so a new rule is usually covered by adding a row. The tables look
 * in turn at where a text is cut, the error for a broken text, the kind and WHERE flag of a
 * statement, and the object a CREATE, ALTER or DROP names. The same input may be cut differently
 * under another dialect, so most rows name theirs.
 */
#include "db/query/sql_parse.hpp"

#include <gtest/gtest.h>

namespace kestrova::db::query::sql_parse {
namespace {

// Reduces a parse to its statement texts so that a whole split can be compared with one EXPECT_EQ.
// A failed parse is reported here and yields an empty list, which lets the remaining rows of the
// table still run.
std::vector<std::string> texts(Dialect dialect, std::string_view sql) {
    auto parsed = parse_statements(dialect, sql);
    // The streamed part is evaluated only when the check fails, so error() is not called on a
    // successful result, where std::expected does not allow it.
    EXPECT_TRUE(parsed) << sql << " -> " << parsed.error().display();
    std::vector<std::string> out;
    // EXPECT_TRUE does not leave the function, so the result has to be tested again before it is
    // dereferenced.
    if (parsed)
        for (auto& statement : *parsed) out.push_back(statement.text);
    return out;
}

using Texts = std::vector<std::string>;

struct SplitCase {
    Dialect dialect;
    std::string sql;
    Texts expected;
};

// Quoting decides most cuts. In plain Postgres and SQLite strings a backslash is an ordinary
// character, so '\' is complete and the semicolon after it separates. In MySQL, and in a Postgres
// E'' string, the backslash escapes the quote, so 'a\';b' is one string and its semicolon is text.
// A doubled quote stays inside the string or identifier. A dollar-quoted body ends at its own tag,
// which is why $$ inside $body$ closes nothing, and $1 or a$b opens no such body.
TEST(SqlParse, SplitsHostileTextsByTheRulesOfEachDialect) {
    const std::vector<SplitCase> cases = {
        {Dialect::postgres, "", {}},
        {Dialect::postgres, " ;; \n ; -- only a comment\n/* and ; another */", {}},
        {Dialect::postgres, "SELECT 1; SELECT 2", {"SELECT 1", "SELECT 2"}},
        {Dialect::postgres, "  SELECT 1 -- trailing; comment\n ; ", {"SELECT 1"}},
        {Dialect::postgres, "SELECT 'a;b''c;'; SELECT 2", {"SELECT 'a;b''c;'", "SELECT 2"}},
        {Dialect::postgres, "SELECT '\\'; SELECT 2", {"SELECT '\\'", "SELECT 2"}},
        {Dialect::postgres, "SELECT E'it\\'s; here'; SELECT 2", {"SELECT E'it\\'s; here'", "SELECT 2"}},
        {Dialect::postgres, "SELECT \"a;\"\"b\" FROM t; SELECT 2", {"SELECT \"a;\"\"b\" FROM t", "SELECT 2"}},
        {Dialect::postgres,
         "CREATE FUNCTION f() RETURNS int AS $$ BEGIN RETURN 1; END; $$ LANGUAGE plpgsql; SELECT f()",
         {"CREATE FUNCTION f() RETURNS int AS $$ BEGIN RETURN 1; END; $$ LANGUAGE plpgsql", "SELECT f()"}},
        {Dialect::postgres,
         "DO $body$ BEGIN PERFORM '$$;'; END $body$; SELECT 1",
         {"DO $body$ BEGIN PERFORM '$$;'; END $body$", "SELECT 1"}},
        {Dialect::postgres, "SELECT $1::int, a$b FROM t; SELECT 2", {"SELECT $1::int, a$b FROM t", "SELECT 2"}},
        {Dialect::postgres, "SELECT 1 /* outer /* inner; */ still ; comment */; SELECT 2", {"SELECT 1", "SELECT 2"}},
        {Dialect::postgres, "SELECT '-- not a comment'; SELECT 2", {"SELECT '-- not a comment'", "SELECT 2"}},
        {Dialect::postgres, "SELECT 1 # 2; SELECT 3", {"SELECT 1 # 2", "SELECT 3"}},
        {Dialect::postgres,
         "CREATE FUNCTION g() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; SELECT 2; END; SELECT 3",
         {"CREATE FUNCTION g() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; SELECT 2; END", "SELECT 3"}},
        {Dialect::postgres, "BEGIN; INSERT INTO t VALUES (1); COMMIT", {"BEGIN", "INSERT INTO t VALUES (1)", "COMMIT"}},
        {Dialect::mysql, "SELECT 'a\\';b'; SELECT 2", {"SELECT 'a\\';b'", "SELECT 2"}},
        {Dialect::mysql, "SELECT \"x;\\\"y\"; SELECT 2", {"SELECT \"x;\\\"y\"", "SELECT 2"}},
        {Dialect::mysql, "SELECT `we;ird``name` FROM t; SELECT 2", {"SELECT `we;ird``name` FROM t", "SELECT 2"}},
        {Dialect::mysql, "SELECT 1 # hash; comment\n; SELECT 2", {"SELECT 1", "SELECT 2"}},
        {Dialect::mysql, "SELECT 1 --1; SELECT 2", {"SELECT 1 --1", "SELECT 2"}},
        {Dialect::mysql, "SELECT 1 -- x; y\n; SELECT 2", {"SELECT 1", "SELECT 2"}},
        {Dialect::mysql, "SELECT /* a /* b */ 1; SELECT 2", {"SELECT /* a /* b */ 1", "SELECT 2"}},
        {Dialect::mysql,
         "CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW BEGIN\n"
         "  IF NEW.a < 0 THEN SET NEW.a = 0; END IF;\n"
         "  CASE NEW.b WHEN 1 THEN SET NEW.c = 'x;'; ELSE BEGIN END; END CASE;\n"
         "  SET NEW.d = CASE WHEN NEW.a THEN 1 ELSE 2 END;\n"
         "END; INSERT INTO t VALUES (1)",
         {"CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW BEGIN\n"
          "  IF NEW.a < 0 THEN SET NEW.a = 0; END IF;\n"
          "  CASE NEW.b WHEN 1 THEN SET NEW.c = 'x;'; ELSE BEGIN END; END CASE;\n"
          "  SET NEW.d = CASE WHEN NEW.a THEN 1 ELSE 2 END;\n"
          "END",
          "INSERT INTO t VALUES (1)"}},
        {Dialect::mysql,
         "CREATE DEFINER=`root`@`%` PROCEDURE p() lbl: BEGIN WHILE 1 DO LEAVE lbl; END WHILE; END lbl; CALL p()",
         {"CREATE DEFINER=`root`@`%` PROCEDURE p() lbl: BEGIN WHILE 1 DO LEAVE lbl; END WHILE; END lbl", "CALL p()"}},
        {Dialect::mysql,
         "BEGIN NOT ATOMIC SELECT 1; SELECT 2; END; SELECT 3",
         {"BEGIN NOT ATOMIC SELECT 1; SELECT 2; END", "SELECT 3"}},
        {Dialect::mysql,
         "START TRANSACTION; UPDATE t SET a = 1; COMMIT",
         {"START TRANSACTION", "UPDATE t SET a = 1", "COMMIT"}},
        {Dialect::mysql, "SELECT $1, a$b FROM t", {"SELECT $1, a$b FROM t"}},
        {Dialect::sqlite,
         "CREATE TRIGGER tr AFTER INSERT ON t BEGIN UPDATE t SET b = CASE WHEN new.a THEN 1 END; "
         "DELETE FROM u; END; SELECT 1",
         {"CREATE TRIGGER tr AFTER INSERT ON t BEGIN UPDATE t SET b = CASE WHEN new.a THEN 1 END; DELETE FROM u; END",
          "SELECT 1"}},
        {Dialect::sqlite,
         "SELECT [a;b], `c;d`, \"e;f\" FROM t; SELECT 2",
         {"SELECT [a;b], `c;d`, \"e;f\" FROM t", "SELECT 2"}},
        {Dialect::sqlite, "SELECT 'a\\'; SELECT 2", {"SELECT 'a\\'", "SELECT 2"}},
        {Dialect::generic, "(SELECT 1) UNION (SELECT 2); VALUES (1)", {"(SELECT 1) UNION (SELECT 2)", "VALUES (1)"}},
    };
    // The SQL is streamed as the message because the rows have no names, and it tells which one
    // failed.
    for (const auto& c : cases) EXPECT_EQ(texts(c.dialect, c.sql), c.expected) << c.sql;
}

// One text that must be refused as a whole, even where its first statement is valid: "SELECT 1;
// SELECT 'open" gives an error and not a list holding SELECT 1.
struct ErrorCase {
    Dialect dialect;
    std::string sql;
    std::string message;  // the whole display text
};

TEST(SqlParse, RefusesBrokenTextsBeforeAnythingRunsAndSaysWhere) {
    // Two rows pin down limits. With 51 opening parentheses after the seven characters of "SELECT
    // " the error falls on the last of them, 7 + 51 = 58, the first one past 50 levels. In the row
    // with é the open quote is at column 15 because columns count characters; é takes two bytes in
    // UTF-8, so counting bytes would give 16.
    const std::vector<ErrorCase> cases = {
        {Dialect::postgres, "SELECT 1; SELECT 'open",
         "invalid input: parse error: unterminated quoted string at line 1, column 18"},
        {Dialect::postgres, "SELECT 1;\nSELECT $x$ body",
         "invalid input: parse error: unterminated dollar-quoted string $x$ at line 2, column 8"},
        {Dialect::postgres, "SELECT 1 /* a /* b */",
         "invalid input: parse error: unterminated /* comment at line 1, column 10"},
        {Dialect::postgres, "SELECT \"abc",
         "invalid input: parse error: unterminated quoted identifier at line 1, column 8"},
        {Dialect::postgres, "SELECT E'a\\'",
         "invalid input: parse error: unterminated quoted string at line 1, column 9"},
        {Dialect::mysql, "SELECT 'a\\'", "invalid input: parse error: unterminated quoted string at line 1, column 8"},
        {Dialect::mysql, "SELECT `a", "invalid input: parse error: unterminated `identifier` at line 1, column 8"},
        {Dialect::sqlite, "SELECT [a", "invalid input: parse error: unterminated [identifier] at line 1, column 8"},
        {Dialect::postgres, "SELECT 1; SELECT (1; SELECT 2",
         "invalid input: parse error: unclosed ( at line 1, column 18"},
        {Dialect::postgres, "SELECT 1)", "invalid input: parse error: unmatched ) at line 1, column 9"},
        {Dialect::postgres, "SELECT 1; SELEC 2",
         "invalid input: parse error: expected a statement, found 'SELEC' at line 1, column 11"},
        {Dialect::postgres, "SELECT 1; 42",
         "invalid input: parse error: expected a statement, found '42' at line 1, column 11"},
        {Dialect::sqlite, "CREATE TRIGGER tr AFTER INSERT ON t BEGIN DELETE FROM u;",
         "invalid input: parse error: BEGIN without END at line 1, column 37"},
        {Dialect::postgres, "SELECT " + std::string(51, '(') + "1" + std::string(51, ')'),
         "invalid input: parse error: nesting deeper than 50 levels at line 1, column 58"},
        {Dialect::postgres, "SELECT 'é' || 'x",
         "invalid input: parse error: unterminated quoted string at line 1, column 15"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_statements(c.dialect, c.sql);
        // A fatal check, since the lines below read error(), which exists only when the parse
        // failed.
        ASSERT_FALSE(parsed) << c.sql;
        EXPECT_EQ(parsed.error().kind, DbError::Kind::invalid_input);
        // Compares the full text, so a change of wording, line or column in the parser has to be
        // made in this table as well.
        EXPECT_EQ(parsed.error().display(), c.message) << c.sql;
    }
}

// One statement with the effect the parser must assign to it. The kind follows what running the
// statement would do, which its first word does not settle alone.
struct KindCase {
    Dialect dialect;
    std::string sql;
    StatementKind kind;
    // True when a WHERE stands outside all parentheses. It says nothing about which clause the
    // WHERE belongs to.
    bool has_where;
};

// A WHERE inside a subquery must not count: "UPDATE t SET a = (SELECT 1 FROM u WHERE u.x = t.x)"
// still touches every row of t, so the flag is false. "INSERT INTO t SELECT * FROM u WHERE x" has
// its WHERE at the top level, so the flag is true although it filters u.
TEST(SqlParse, TellsWhatEachStatementDoesAndWhetherItHasATopLevelWhere) {
    using K = StatementKind;
    const std::vector<KindCase> cases = {
        {Dialect::postgres, "SELECT * FROM t WHERE a = 1", K::read, true},
        {Dialect::postgres, "select * from t", K::read, false},
        {Dialect::postgres, "(SELECT 1)", K::read, false},
        {Dialect::postgres, "SHOW search_path", K::read, false},
        {Dialect::postgres, "EXPLAIN SELECT 1", K::read, false},
        {Dialect::postgres, "EXPLAIN (ANALYZE, FORMAT JSON) DELETE FROM t", K::write, false},
        {Dialect::postgres, "EXPLAIN ANALYZE SELECT 1", K::read, false},
        {Dialect::postgres, "WITH x AS (SELECT 1) SELECT * FROM x", K::read, false},
        {Dialect::postgres, "WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d", K::write, false},
        {Dialect::postgres, "SELECT * INTO copy FROM t", K::write, false},
        {Dialect::postgres, "SELECT * FROM t WHERE a IN (SELECT b FROM u WHERE c)", K::read, true},
        {Dialect::postgres, "DELETE FROM t WHERE id IN (SELECT id FROM u)", K::write, true},
        {Dialect::postgres, "DELETE FROM t USING u", K::write, false},
        {Dialect::postgres, "UPDATE t SET a = (SELECT 1 FROM u WHERE u.x = t.x)", K::write, false},
        {Dialect::postgres, "INSERT INTO t SELECT * FROM u WHERE x", K::write, true},
        {Dialect::postgres, "COPY t FROM STDIN", K::write, false},
        {Dialect::postgres, "CREATE TABLE t (a int)", K::ddl, false},
        {Dialect::postgres, "TRUNCATE t", K::ddl, false},
        {Dialect::postgres, "GRANT SELECT ON t TO u", K::ddl, false},
        {Dialect::postgres, "SET search_path = x", K::other, false},
        {Dialect::postgres, "BEGIN", K::other, false},
        {Dialect::postgres, "VACUUM t", K::other, false},
        {Dialect::mysql, "REPLACE INTO t VALUES (1)", K::write, false},
        {Dialect::mysql, "ANALYZE DELETE FROM t WHERE a", K::write, true},
        {Dialect::mysql, "ANALYZE TABLE t", K::other, false},
        {Dialect::mysql, "SELECT * FROM t INTO OUTFILE '/tmp/x'", K::write, false},
        {Dialect::mysql, "DESCRIBE t", K::read, false},
        {Dialect::mysql, "LOAD DATA INFILE 'x' INTO TABLE t", K::write, false},
        {Dialect::mysql, "CALL p()", K::write, false},
        {Dialect::sqlite, "PRAGMA table_info(t)", K::read, false},
        {Dialect::sqlite, "PRAGMA foreign_keys = OFF", K::other, false},
        {Dialect::sqlite, "ATTACH 'x.db' AS x", K::ddl, false},
    };
    for (const auto& c : cases) {
        auto parsed = parse_statements(c.dialect, c.sql);
        // Both conditions guard front(): a failed parse has no list, and an empty list has no
        // first element. The fatal check ends the test at the first bad row, while the two below
        // let the loop go on.
        ASSERT_TRUE(parsed && parsed->size() == 1) << c.sql;
        EXPECT_EQ(parsed->front().kind, c.kind) << c.sql;
        EXPECT_EQ(parsed->front().has_where, c.has_where) << c.sql;
    }
}

// The object is the lower-case word for what is created, altered or dropped, found after skipping
// modifiers such as OR REPLACE, TEMPORARY, UNIQUE and MATERIALIZED. The search stops at the first
// such word, so RETURNS TABLE does not turn a function into a table, and ON t does not turn a
// trigger into one.
TEST(SqlParse, NamesTheKindOfObjectACreateAlterOrDropNames) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"CREATE TABLE t (a int)", "table"},
        {"CREATE OR REPLACE TEMPORARY VIEW v AS SELECT 1", "view"},
        {"CREATE UNIQUE INDEX i ON t (a)", "index"},
        {"CREATE FUNCTION f() RETURNS TABLE (a int) AS $$ SELECT 1 $$ LANGUAGE sql", "function"},
        {"CREATE TRIGGER tr AFTER INSERT ON t FOR EACH ROW EXECUTE FUNCTION f()", "trigger"},
        {"DROP MATERIALIZED VIEW IF EXISTS m", "view"},
        {"DROP TABLE IF EXISTS t CASCADE", "table"},
        {"ALTER TABLE t ADD COLUMN b int", "table"},
        {"DROP OWNED BY someone", "owned"},
        {"CREATE POLICY p ON t USING (true)", "policy"},
        {"DROP TRIGGER tr ON t", "trigger"},
        {"SELECT 1 FROM t", ""},
        {"TRUNCATE TABLE t", ""},
    };
    // All rows run under the Postgres dialect, so this table does not show how the other dialects
    // name objects.
    for (const auto& [sql, object] : cases) {
        auto parsed = parse_statements(Dialect::postgres, sql);
        ASSERT_TRUE(parsed && parsed->size() == 1) << sql;
        EXPECT_EQ(parsed->front().object, object) << sql;
    }
}

// The mapping matters because the dialect decides where a text is cut. Under the MySQL rules
// 'a\';b' is a single string, whereas the Postgres rules would end it at the second quote and cut
// at the semicolon.
TEST(SqlParse, MySqlAndMariaDbShareOneDialectAndEnginesWithoutSqlGetTheGenericOne) {
    EXPECT_EQ(dialect_for(settings::DbDriver::mysql), Dialect::mysql);
    EXPECT_EQ(dialect_for(settings::DbDriver::mariadb), Dialect::mysql);
    EXPECT_EQ(dialect_for(settings::DbDriver::postgres), Dialect::postgres);
    EXPECT_EQ(dialect_for(settings::DbDriver::sqlite), Dialect::sqlite);
    EXPECT_EQ(dialect_for(settings::DbDriver::mongo), Dialect::generic);
    EXPECT_EQ(dialect_for(settings::DbDriver::redis), Dialect::generic);
}

}  // namespace
}  // namespace kestrova::db::query::sql_parse
