#include <gtest/gtest.h>

#include "db/schema/ddl.hpp"
#include "fixtures.hpp"
#include "support/io_threads.hpp"

namespace kestrova::db::introspect {
namespace {

using test::run_task;

// MariaDB answers information_schema labels in lower case where MySQL 8 uses
// upper case; the description must not depend on it. The fixture: enums and
// sets (with a comma and an empty value), comments, a unique index with a
// comment, a check, composite keys declared out of column order, single- and
// two-column foreign keys, a view, a trigger, a function and a procedure of
// one name, an empty database sorting first, and names with backticks and dots.
constexpr const char* mariadb_fixture_sql = R"sql(
CREATE DATABASE shop;
CREATE DATABASE Zeta;
USE shop;
CREATE TABLE customers (
    id INT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,
    email VARCHAR(120) NOT NULL COMMENT 'Where receipts go',
    mood ENUM('sad','o,k','') DEFAULT 'sad',
    flags SET('x','y') NULL,
    note VARCHAR(20) DEFAULT '',
    UNIQUE KEY email_unique (email) COMMENT 'one per person',
    CONSTRAINT email_has_at CHECK (email LIKE '%@%')
) COMMENT 'People who buy';
CREATE TABLE orders (
    customer_id INT UNSIGNED NOT NULL,
    line_no INT NOT NULL,
    total DECIMAL(10,2),
    PRIMARY KEY (line_no, customer_id),
    CONSTRAINT orders_customer FOREIGN KEY (customer_id) REFERENCES customers(id) ON DELETE CASCADE
);
CREATE TABLE shipments (
    line_no INT,
    customer_id INT UNSIGNED,
    CONSTRAINT shipments_order FOREIGN KEY (line_no, customer_id)
        REFERENCES orders(line_no, customer_id) ON UPDATE CASCADE
);
CREATE TABLE `we``ird.name` (`col``q` INT);
CREATE VIEW big_orders AS SELECT customer_id, total FROM orders WHERE total > 100;
CREATE TRIGGER customers_touch BEFORE UPDATE ON customers FOR EACH ROW SET NEW.note = CONCAT(NEW.note, '');
CREATE FUNCTION twice(x INT) RETURNS INT DETERMINISTIC RETURN x * 2;
CREATE PROCEDURE twice() SELECT 1;
)sql";

class MariaDbSchema : public testing::Test {
protected:
    static void SetUpTestSuite() { test::schema::run_mariadb(test::mariadb_server(), mariadb_fixture_sql); }

    MariaDbSchema() {
        const auto& server = test::mariadb_server();
        handle = test::schema::open_handle(test::schema::connection_record(settings::DbDriver::mariadb, server, "shop"),
                                           server.password);
    }
    ~MariaDbSchema() override { test::schema::close(std::move(handle)); }

    std::expected<std::string, DbError> ddl(std::string reference) {
        return run_task([&]() { return table_ddl(handle, reference); });
    }

    DbHandle handle;
};

TEST_F(MariaDbSchema, DescribesTheFixtureAsTheExpectedFileShows) {
    const auto actual = test::schema::schema_json(test::schema::introspect(handle));
    const auto expected = test::schema::expected_json("mariadb.json");
    EXPECT_EQ(actual, expected) << actual.dump(2);
}

TEST_F(MariaDbSchema, DefinitionTextsAreTheServersOwn) {
    struct Case {
        std::string reference;
        std::string starts_with;
    };
    const Case cases[] = {
        {"customers", "CREATE TABLE `customers` (\n"},
        {"shop.we`ird.name", "CREATE TABLE `we``ird.name` (\n  `col``q` int"},
        {"shop.big_orders", "CREATE ALGORITHM=UNDEFINED"},  // a view answers through "Create View"
    };
    for (const auto& c : cases) {
        auto text = ddl(c.reference);
        ASSERT_TRUE(text) << c.reference << ": " << text.error().display();
        EXPECT_TRUE(text->starts_with(c.starts_with)) << c.reference << ": " << *text;
        EXPECT_TRUE(text->ends_with(";\n")) << c.reference << ": " << *text;
        EXPECT_EQ(text->find("-- "), std::string::npos) << "no header line";
    }
}

TEST_F(MariaDbSchema, UnknownTablesAndDatabasesAreDriverErrors) {
    for (const std::string reference : {"missing", "nosuch.customers", "Zeta.customers"}) {
        auto text = ddl(reference);
        ASSERT_FALSE(text) << reference;
        EXPECT_EQ(text.error().kind, DbError::Kind::driver);
        EXPECT_TRUE(text.error().text.starts_with("mysql show create: ")) << text.error().text;
    }
}

}  // namespace
}  // namespace kestrova::db::introspect
