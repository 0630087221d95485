/*
 * Runs PostgreSQL introspection against a real server. One database is created and filled for the
 * whole suite, and each test opens its own handle to it. The tests compare the full description
 * with a stored JSON file, the composed definition texts with exact strings, and the answers for
 * names that must not resolve. They only read, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "db/schema/ddl.hpp"
#include "fixtures.hpp"
#include "support/io_threads.hpp"

namespace kestrova::db::introspect {
namespace {

using test::run_task;

// Two schemas with tables, an empty one whose name sorts first, a view,
// an enum, a composite key declared out of column order, single- and
// two-column foreign keys, covering, partial and expression indexes, a check,
// a trigger, overloaded routines, a procedure, an aggregate, comments, and names holding
// quotes and dots.
constexpr const char* postgres_fixture_sql = R"sql(
CREATE SCHEMA app;
CREATE SCHEMA "Zeta";
CREATE TYPE app.mood AS ENUM ('sad', 'ok', 'happy');
CREATE TABLE app.customers (
    id integer PRIMARY KEY,
    email varchar(120) NOT NULL UNIQUE,
    mood app.mood DEFAULT 'ok',
    note text,
    CONSTRAINT email_has_at CHECK (position('@' in email) > 0)
);
COMMENT ON TABLE app.customers IS 'People who buy';
COMMENT ON COLUMN app.customers.email IS 'Where "receipts" go';
CREATE TABLE app.orders (
    customer_id integer NOT NULL REFERENCES app.customers(id) ON DELETE CASCADE,
    line_no integer NOT NULL,
    total numeric(10,2),
    PRIMARY KEY (line_no, customer_id)
);
CREATE TABLE app.shipments (
    line_no integer,
    customer_id integer,
    sent_at timestamptz DEFAULT now(),
    CONSTRAINT shipments_order_fk FOREIGN KEY (line_no, customer_id)
        REFERENCES app.orders(line_no, customer_id) ON UPDATE CASCADE
);
CREATE INDEX orders_covering ON app.orders (customer_id DESC) INCLUDE (total);
CREATE INDEX customers_lower_email ON app.customers (lower((email)::text));
CREATE INDEX customers_noted ON app.customers (note) WHERE note IS NOT NULL;
COMMENT ON INDEX app.customers_noted IS 'only noted rows';
CREATE FUNCTION app.touch() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RETURN NEW; END $$;
CREATE TRIGGER customers_touch BEFORE INSERT OR UPDATE ON app.customers
    FOR EACH ROW EXECUTE FUNCTION app.touch();
CREATE FUNCTION app.add(a integer, b integer) RETURNS integer LANGUAGE sql AS 'SELECT a + b';
CREATE FUNCTION app.add(a text, b text) RETURNS text LANGUAGE sql AS 'SELECT a || b';
CREATE PROCEDURE app.reset() LANGUAGE sql AS 'SELECT 1';
CREATE AGGREGATE app.my_sum(integer) (sfunc = int4pl, stype = integer);
CREATE VIEW app.big_orders AS SELECT customer_id, total FROM app.orders WHERE total > 100;
CREATE TABLE public."we""ird.name" ("col""q" integer);
CREATE TABLE public.bare ();
CREATE TABLE public.customers (id integer);
)sql";

// Put unquoted into CREATE DATABASE but used as it stands when connecting. It has to remain a
// plain lower-case name, because PostgreSQL folds unquoted names to lower case and the two would
// then differ.
constexpr const char* database = "schema_fixture";

class PostgresSchema : public testing::Test {
protected:
    // Runs once, before the first test of the suite. CREATE DATABASE fails if the name is already
    // taken, so the server must not hold this database from an earlier run.
    static void SetUpTestSuite() {
        const auto& server = test::postgres_server();
        // Connects to the server's own database, as the new one does not exist yet. It cannot be
        // joined with the fixture script, because CREATE DATABASE is not allowed inside the
        // transaction that several statements in one call form.
        test::schema::run_psql(server, server.database, std::string("CREATE DATABASE ") + database);
        test::schema::run_psql(server, database, postgres_fixture_sql);
    }

    // `open_handle` throws when it cannot connect, so a test body never runs with an unopened
    // handle.
    PostgresSchema() {
        const auto& server = test::postgres_server();
        handle = test::schema::open_handle(
            test::schema::connection_record(settings::DbDriver::postgres, server, database), server.password);
    }
    // Closes the handle for every test, so a test body must not move it away or close it itself.
    ~PostgresSchema() override { test::schema::close(std::move(handle)); }

    // Waits for the task and returns its result as it is, so tests can check the error kind and
    // text instead of catching an exception.
    std::expected<std::string, DbError> ddl(std::string reference) {
        return run_task([&]() { return table_ddl(handle, reference); });
    }

    DbHandle handle;
};

TEST_F(PostgresSchema, DescribesTheFixtureAsTheExpectedFileShows) {
    const auto actual = test::schema::schema_json(test::schema::introspect(handle));
    const auto expected = test::schema::expected_json("postgres.json");
    // Prints the whole description on a mismatch, so it can be set beside the expected file.
    EXPECT_EQ(actual, expected) << actual.dump(2);
}

TEST_F(PostgresSchema, DefinitionTextsAreComposedFromTheDescription) {
    struct Case {
        std::string reference;
        std::string text;
    };
    // The texts come from the catalog's labels and not from the script: varchar(120) reads
    // "character varying" and the enum column reads USER-DEFINED. The UNIQUE constraint shows up
    // as the index customers_email_key, and the primary key appears twice, as a clause and as its
    // index. The indexes stand in name order.
    const std::string customers =
        "-- Table Definition\n"
        "CREATE TABLE \"app\".\"customers\" (\n"
        "    \"id\" integer NOT NULL,\n"
        "    \"email\" character varying NOT NULL,\n"
        "    \"mood\" USER-DEFINED DEFAULT 'ok'::app.mood,\n"
        "    \"note\" text,\n"
        "    PRIMARY KEY (\"id\"),\n"
        "    CONSTRAINT \"email_has_at\" CHECK (POSITION(('@'::text) IN (email)) > 0)\n"
        ");\n"
        "\n-- Indices\n"
        "CREATE UNIQUE INDEX \"customers_email_key\" ON \"app\".\"customers\" USING btree (email);\n"
        "CREATE INDEX \"customers_lower_email\" ON \"app\".\"customers\" USING btree (lower(email::text));\n"
        "CREATE INDEX \"customers_noted\" ON \"app\".\"customers\" USING btree (note) WHERE note IS NOT NULL;\n"
        "CREATE UNIQUE INDEX \"customers_pkey\" ON \"app\".\"customers\" USING btree (id);\n"
        "\n-- Triggers\n"
        "CREATE TRIGGER customers_touch BEFORE INSERT, UPDATE ON \"app\".\"customers\" EXECUTE FUNCTION "
        "app.touch();\n";
    // In app.orders the key reads (line_no, customer_id) although customer_id is the first column,
    // so key order must come from the constraint and not from the table. The covering index was
    // declared with customer_id DESC, and its key is shown as the bare column name.
    const Case cases[] = {
        {"app.customers", customers},
        {"app.orders",
         "-- Table Definition\nCREATE TABLE \"app\".\"orders\" (\n    \"customer_id\" integer NOT NULL,\n    "
         "\"line_no\" integer NOT NULL,\n    \"total\" numeric,\n    PRIMARY KEY (\"line_no\", \"customer_id\")\n);\n\n"
         "-- Indices\nCREATE INDEX \"orders_covering\" ON \"app\".\"orders\" USING btree (customer_id) INCLUDE "
         "(total);\nCREATE UNIQUE INDEX \"orders_pkey\" ON \"app\".\"orders\" USING btree (line_no, customer_id);\n"},
        // A bare name resolves through the search path: public, not the first schema.
        {"customers", "-- Table Definition\nCREATE TABLE \"public\".\"customers\" (\n    \"id\" integer\n);\n"},
        {"bare", "-- Table Definition\nCREATE TABLE \"public\".\"bare\" (\n\n);\n"},
        // Split at the first dot: schema public, table we"ird.name.
        {"public.we\"ird.name",
         "-- Table Definition\nCREATE TABLE \"public\".\"we\"\"ird.name\" (\n    \"col\"\"q\" integer\n);\n"},
    };
    for (const auto& c : cases) {
        auto text = ddl(c.reference);
        // Must stop the test on failure, because the next line reads the text, which an error does
        // not have.
        ASSERT_TRUE(text) << c.reference << ": " << text.error().display();
        EXPECT_EQ(*text, c.text) << c.reference;
    }
}

TEST_F(PostgresSchema, UnknownTablesSchemasAndViewsAreNotFound) {
    // The message names the table alone, even when it is the schema that does not exist. Zeta does
    // exist but has no tables, and it gives the same answer as an unknown schema.
    const std::pair<std::string, std::string> cases[] = {
        {"nosuch.customers", "table customers not found"},  // never another schema's table
        {"orders", "table orders not found"},               // only in app, which is not on the path
        {"app.big_orders", "table big_orders not found"},   // a view
        {"app.missing", "table missing not found"},
        {"Zeta.anything", "table anything not found"},
    };
    for (const auto& [reference, text] : cases) {
        auto answer = ddl(reference);
        // The streamed text is evaluated only if the assertion fails, which is exactly when the
        // answer holds a value to print.
        ASSERT_FALSE(answer) << reference << ": " << *answer;
        // An unknown name counts as invalid input here, unlike in the MariaDB tests, where the
        // server's own refusal is passed on as a driver error.
        EXPECT_EQ(answer.error().kind, DbError::Kind::invalid_input) << reference;
        EXPECT_EQ(answer.error().text, text) << reference;
    }
}

}  // namespace
}  // namespace kestrova::db::introspect
