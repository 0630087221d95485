/*
 * Opens one database connection per SqlEngine object and gives tests a way to prepare tables and
 * read them back as short text. The constructor fills a connection record, connects, and keeps the
 * handle until the destructor closes it. Set-up statements and reads both go through begin(),
 * which starts a fresh transaction on the pool inside that handle, so they travel apart from the
 * edits under test. Those edits use handle() directly and must be committed before rows() or
 * table_text() can see them.
 */
#pragma once

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/connection.hpp"
#include "db/driver/mysql.hpp"
#include "db/driver/postgres.hpp"
#include "db/driver/sqlite.hpp"
#include "db/edit/sql_executor.hpp"
#include "support/db_servers.hpp"
#include "support/io_threads.hpp"
#include "support/temp_dir.hpp"

// A live SQL engine for the edit tests: the real PostgreSQL and MariaDB
// servers, or an SQLite file of the test's own.
namespace kestrova::db::edit::test {

inline std::vector<settings::DbDriver> sql_engines() {
    return {settings::DbDriver::postgres, settings::DbDriver::mariadb, settings::DbDriver::sqlite};
}

// GoogleTest appends this text to the test name, so it must be unique per engine and hold only
// letters, digits and underscores.
inline std::string engine_name(const testing::TestParamInfo<settings::DbDriver>& info) {
    return std::string(settings::driver_text(info.param));
}

class SqlEngine {
public:
    explicit SqlEngine(settings::DbDriver driver) : driver_(driver) {
        record_.id = "c1";
        record_.name = "edit test";
        record_.driver = driver;
        if (driver == settings::DbDriver::sqlite) {
            const auto file = dir_ / "edit.sqlite";
            sqlite3* db = nullptr;
            // Opening with the default flags creates the file when it is absent, so connect() gets
            // a path that exists.
            sqlite3_open(file.c_str(), &db);
            sqlite3_close(db);
            record_.filePath = file.string();
        } else {
            server_ = driver == settings::DbDriver::postgres ? kestrova::test::postgres_server()
                                                             : kestrova::test::mariadb_server();
            record_.host = server_.host;
            record_.port = server_.port;
            record_.username = server_.user;
            record_.database = server_.database;
            password_ = server_.password;
        }
        auto handle = kestrova::test::run_task([&]() { return connect(record_, password_, std::nullopt); });
        // GoogleTest's fatal assertions can't be used in a constructor, so a failed connection is
        // recorded here and handle_ stays empty.
        EXPECT_TRUE(handle) << handle.error().display();
        if (handle) handle_ = std::move(*handle);
    }
    ~SqlEngine() {
        if (handle_) kestrova::test::run_task([&]() { return close_handle(std::move(*handle_)); });
    }

    // Requires that the constructor connected, since an empty handle_ is not checked here.
    const DbHandle& handle() const { return *handle_; }
    const settings::DatabaseConnection& record() const { return record_; }
    const std::optional<std::string>& password() const { return password_; }
    settings::DbDriver driver() const { return driver_; }
    bool is_mysql() const { return driver_ == settings::DbDriver::mariadb; }

    // Statements of the test's own set-up, committed at once.
    void run(const std::vector<std::string>& statements) {
        // All statements share one transaction, and the first failure returns before the commit.
        // MariaDB commits implicitly at each CREATE or DROP, so there the earlier statements stay.
        // A fatal assertion leaves only this method, not the calling test.
        auto t = begin();
        for (const auto& sql : statements) {
            auto done = t->execute(sql, {});
            ASSERT_TRUE(done) << sql << ": " << done.error().text;
        }
        ASSERT_TRUE(t->commit());
    }
    std::vector<driver::SqlTextRow> rows(const std::string& sql) {
        // This transaction only reads and is dropped without a commit.
        auto t = begin();
        auto rows = t->query(sql);
        EXPECT_TRUE(rows) << sql << ": " << rows.error().text;
        return rows ? *rows : std::vector<driver::SqlTextRow>{};
    }
    // "id=1,v=a;..." for the rows of `sql`, NULL shown as "-".
    std::string table_text(const std::string& sql) {
        std::string out;
        for (const auto& row : rows(sql)) {
            if (!out.empty()) out += ";";
            // Rows (1, uno, 11) and (3, three, NULL) give "1,uno,11;3,three,-": values only,
            // without column names.
            for (std::size_t i = 0; i < row.size(); ++i) out += (i ? "," : "") + row[i].value_or("-");
        }
        return out;
    }

private:
    std::unique_ptr<driver::SqlTransaction> begin() {
        auto t = std::visit(
            [](const auto& pool) -> std::expected<std::unique_ptr<driver::SqlTransaction>, DbError> {
                // The handle is a variant of pools, and one without begin(), such as a document
                // store's, takes the error branch instead of failing to compile.
                if constexpr (requires { pool->begin(); })
                    return pool->begin();
                else
                    return std::unexpected(DbError::driver("not SQL"));
            },
            *handle_);
        EXPECT_TRUE(t) << t.error().text;
        return std::move(*t);
    }

    settings::DbDriver driver_;
    // Declared before handle_, so it is destroyed after it and the SQLite file's folder outlives
    // the connection.
    kestrova::test::TempDir dir_;
    kestrova::test::DbServer server_;
    settings::DatabaseConnection record_;
    std::optional<std::string> password_;
    std::optional<DbHandle> handle_;
};

}  // namespace kestrova::db::edit::test
