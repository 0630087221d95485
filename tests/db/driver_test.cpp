/*
 * Drives connect, server_version and close_handle against the Postgres, MariaDB and Redis test
 * servers, a SQLite file and a fake Mongo server. A test builds a DatabaseConnection record,
 * passes it with its password through open, checks the handle's variant index and the reported
 * version, and gives the handle up to close. Refusals are checked by error kind, HTTP status and
 * the start of the displayed text. The StoredPassword tests at the end take the password from a
 * SecretStore instead of an argument.
 */
#include <sqlite3.h>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/driver/redis.hpp"
#include "db/secret_store.hpp"
#include "support/db_fake_mongo.hpp"
#include "support/db_servers.hpp"
#include "support/fake_credential_store.hpp"
#include "support/io_threads.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::db {
namespace {

using settings::DatabaseConnection;
using settings::DbDriver;
using test::run_task;

// The server's password is left out of the record on purpose of the interface: connect takes it as
// a separate argument, so each test has to hand it to open itself.
DatabaseConnection record_for(DbDriver driver, const test::DbServer& server) {
    DatabaseConnection record;
    record.id = "c1";
    record.name = "test";
    record.driver = driver;
    record.host = server.host;
    record.port = server.port;
    // An empty user leaves username unset instead of storing an empty string; redis_default_user
    // relies on this to get a record without a user name.
    if (!server.user.empty()) record.username = server.user;
    if (!server.database.empty()) record.database = server.database;
    return record;
}

// Host, port and credentials stay unset, since SQLite needs only filePath. Tests change the path
// on their own copy of this record.
DatabaseConnection sqlite_record() {
    DatabaseConnection record;
    record.id = "lite";
    record.driver = DbDriver::sqlite;
    record.filePath = test::sqlite_database_file().string();
    return record;
}

// A nullopt password means that none is given, and a tunnel endpoint takes precedence over the
// record's host and port. Capturing the parameters by reference works because run_task returns the
// finished result while they are still in scope.
std::expected<DbHandle, DbError> open(const DatabaseConnection& record, std::optional<std::string> password,
                                      std::optional<Endpoint> tunnel = std::nullopt) {
    return run_task([&]() { return connect(record, password, tunnel); });
}

std::expected<ServerVersion, DbError> version_of(const DbHandle& handle) {
    return run_task([&]() { return server_version(handle); });
}

// Takes the handle by value, so callers move theirs in and must not use it afterwards. A version
// probe therefore has to come before this call.
void close(DbHandle handle) {
    run_task([&]() { return close_handle(std::move(handle)); });
}

// The Redis ACL user connects with its own password.
test::DbServer redis_acl_user() {
    test::DbServer server = test::redis_server();
    server.password = std::string(test::redis_acl_password);
    return server;
}
// The Redis default user: a password and no user name.
test::DbServer redis_default_user() {
    test::DbServer server = test::redis_server();
    // Only the user is cleared. The password stays the one from redis_server, which is what lets
    // this login succeed while the ACL user needs a different one.
    server.user.clear();
    return server;
}

// One row per engine. The server is held as a function, so it is asked for only when its row runs.
// The variant is the position in DbHandle the driver must produce, and version_ok is a predicate
// because the exact version depends on the installed server.
struct EngineCase {
    std::string name;
    DbDriver driver;
    std::function<test::DbServer()> server;
    std::size_t variant;
    std::function<bool(const std::string&)> version_ok;
    std::vector<std::string> capabilities;
};

// The mysql row runs against the MariaDB server and expects the same variant 1 as the mariadb row,
// so both drivers must share one handle type. Reordering the alternatives of DbHandle breaks the
// numbers here and in the SQLite and Mongo tests.
std::vector<EngineCase> engine_cases() {
    const std::vector<std::string> sql = {"sql", "transactions"};
    auto mariadb_version = [](const std::string& v) { return v.find("MariaDB") != std::string::npos; };
    // The Postgres version must be the bare number: "15.4" passes, while "15.4 (Debian)" fails on
    // the space. MariaDB is recognised by its name anywhere in the text, whichever of the two
    // drivers asked.
    return {
        {"postgres", DbDriver::postgres, test::postgres_server, 0,
         [](const std::string& v) { return v.starts_with("15.") && v.find(' ') == std::string::npos; }, sql},
        {"mariadb", DbDriver::mariadb, test::mariadb_server, 1, mariadb_version, sql},
        {"mysql", DbDriver::mysql, test::mariadb_server, 1, mariadb_version, sql},
        {"redis acl user",
         DbDriver::redis,
         redis_acl_user,
         4,
         [](const std::string& v) { return v.starts_with("7."); },
         {"redis"}},
        {"redis default user",
         DbDriver::redis,
         redis_default_user,
         4,
         [](const std::string& v) { return v.starts_with("7."); },
         {"redis"}},
    };
}

// The ASSERT lines leave the whole test, so one engine that cannot connect keeps the later rows
// from running; SCOPED_TRACE names the row that stopped it.
TEST(DbDriver, EachEngineConnectsReportsItsVersionAndCloses) {
    for (const auto& c : engine_cases()) {
        SCOPED_TRACE(c.name);
        const auto server = c.server();
        auto handle = open(record_for(c.driver, server), server.password);
        ASSERT_TRUE(handle) << handle.error().display();
        EXPECT_EQ(handle->index(), c.variant);
        auto version = version_of(*handle);
        ASSERT_TRUE(version) << version.error().display();
        EXPECT_TRUE(c.version_ok(version->version)) << version->version;
        EXPECT_EQ(version->capabilities, c.capabilities);
        close(std::move(*handle));
    }
}

// Covers four records: a good file, an absent one, a file that is no database, and no path at all.
// The last is the caller's mistake and gives 400, while the two bad files are driver errors.
TEST(DbDriver, SqliteOpensTheStoredFileOnly) {
    auto handle = open(sqlite_record(), std::nullopt);
    ASSERT_TRUE(handle) << handle.error().display();
    EXPECT_EQ(handle->index(), 2u);
    auto version = version_of(*handle);
    ASSERT_TRUE(version);
    // SQLite has no server to ask, so the version has to be that of the linked library.
    EXPECT_EQ(version->version, sqlite3_libversion());
    close(std::move(*handle));

    test::TempDir dir;
    auto missing = sqlite_record();
    missing.filePath = (dir / "absent.db").string();
    auto refused = open(missing, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().http_status(), 500);
    EXPECT_TRUE(refused.error().display().starts_with("driver error: sqlite connect: ")) << refused.error().display();
    // The refused open must not leave a file behind. SQLite's default open mode creates an absent
    // database, so connect has to open without that behaviour.
    EXPECT_FALSE(std::filesystem::exists(dir / "absent.db"));

    // SQLite does not read a file's header when it opens it, only on first access. A failure
    // already at connect shows that connect touches the contents instead of leaving the fault to
    // the first query.
    test::write_file(dir / "text.db", "this is not a database file, only some text that is long enough");
    auto not_a_database = sqlite_record();
    not_a_database.filePath = (dir / "text.db").string();
    auto wrong = open(not_a_database, std::nullopt);
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().display().starts_with("driver error: sqlite connect: ")) << wrong.error().display();

    auto without_path = sqlite_record();
    without_path.filePath.reset();
    auto invalid = open(without_path, std::nullopt);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().display(), "invalid input: sqlite: file_path required");
    EXPECT_EQ(invalid.error().http_status(), 400);
}

// Each row fails inside the driver, either at login or at the TCP connection, and both must give
// the same prefix for that engine. MariaDB failures are reported under the mysql name.
TEST(DbDriver, WrongPasswordsAndUnreachableServersAreDriverErrors) {
    struct Case {
        std::string name;
        DbDriver driver;
        test::DbServer server;
        std::string prefix;
    };
    // The text is distinctive, so finding it in a message or log line can only mean the password
    // was written there.
    const std::string wrong = "not-the-password-1234";
    // Takes the server by value and changes only the port of that copy, keeping the user and
    // database of the real one.
    auto unreachable = [](test::DbServer server) {
        server.port = test::free_loopback_port();
        return server;
    };
    const std::vector<Case> cases = {
        {"postgres password", DbDriver::postgres, test::postgres_server(), "driver error: postgres connect: "},
        {"mariadb password", DbDriver::mariadb, test::mariadb_server(), "driver error: mysql connect: "},
        {"redis password", DbDriver::redis, test::redis_server(), "driver error: redis init: "},
        {"postgres closed port", DbDriver::postgres, unreachable(test::postgres_server()),
         "driver error: postgres connect: "},
        {"mysql closed port", DbDriver::mysql, unreachable(test::mariadb_server()), "driver error: mysql connect: "},
        {"redis closed port", DbDriver::redis, unreachable(test::redis_server()), "driver error: redis init: "},
    };
    // Has to exist before the first connection attempt, or lines logged during the attempts would
    // be missed by the check after the loop.
    test::LogCapture logs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto refused = open(record_for(c.driver, c.server), wrong);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, DbError::Kind::driver);
        EXPECT_EQ(refused.error().http_status(), 500);
        EXPECT_TRUE(refused.error().display().starts_with(c.prefix)) << refused.error().display();
        EXPECT_EQ(refused.error().display().find(wrong), std::string::npos);
    }
    for (const auto& line : logs.all()) EXPECT_EQ(line.find(wrong), std::string::npos) << line;
}

// The record's own address cannot work: names under .invalid are reserved never to resolve. A
// successful connection therefore proves that the endpoint passed to open replaced both host and
// port.
TEST(DbDriver, TheTunnelEndReplacesTheRecordsAddress) {
    const std::vector<std::pair<DbDriver, test::DbServer>> cases = {
        {DbDriver::postgres, test::postgres_server()},
        {DbDriver::mariadb, test::mariadb_server()},
        {DbDriver::redis, redis_default_user()},
    };
    for (const auto& [driver, server] : cases) {
        SCOPED_TRACE(std::string(settings::driver_text(driver)));
        auto record = record_for(driver, server);
        record.host = "db.invalid";
        record.port = 1;
        auto handle = open(record, server.password, Endpoint{server.host, server.port});
        ASSERT_TRUE(handle) << handle.error().display();
        close(std::move(*handle));
    }
}

TEST(DbDriver, EmptyDatabaseNamesNoDatabaseAndPoolsOfNoneAreRefused) {
    const auto& pg = test::postgres_server();
    auto record = record_for(DbDriver::postgres, pg);
    record.database = "";  // the server's default, the user's own database
    auto handle = open(record, pg.password);
    ASSERT_TRUE(handle) << handle.error().display();
    close(std::move(*handle));

    // Everything else stays as in the connection that just worked, so the refusal can only come
    // from the pool size of zero. It must be reported as bad input, not as a driver error.
    record.maxConnections = 0;
    auto refused = open(record, pg.password);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, DbError::Kind::invalid_input);
}

TEST(DbDriver, TlsModesAreHonoured) {
    // The test servers speak no TLS, so a connection that requires it is refused.
    const auto& pg = test::postgres_server();
    auto pg_record = record_for(DbDriver::postgres, pg);
    pg_record.sslmode = "require";
    auto pg_refused = open(pg_record, pg.password);
    ASSERT_FALSE(pg_refused);
    EXPECT_TRUE(pg_refused.error().display().starts_with("driver error: postgres connect: "));
    // Same server and password as the refused attempt. Success here shows that the refusal above
    // came from the TLS mode and not from the login.
    pg_record.sslmode = "disable";
    auto pg_plain = open(pg_record, pg.password);
    ASSERT_TRUE(pg_plain) << pg_plain.error().display();
    close(std::move(*pg_plain));

    const auto& maria = test::mariadb_server();
    auto maria_record = record_for(DbDriver::mariadb, maria);
    maria_record.sslmode = "REQUIRED";
    auto maria_refused = open(maria_record, maria.password);
    ASSERT_FALSE(maria_refused);
    EXPECT_TRUE(maria_refused.error().display().starts_with("driver error: mysql connect: "));
    // With no TLS on the server, "prefer" has to fall back to a plain connection where "REQUIRED"
    // gave up.
    maria_record.sslmode = "prefer";
    auto maria_plain = open(maria_record, maria.password);
    ASSERT_TRUE(maria_plain) << maria_plain.error().display();
    close(std::move(*maria_plain));
}

TEST(DbDriver, MongoConnectsWithoutWaitingAndProbesBuildInfo) {
    test::FakeMongoServer mongo;
    // The empty strings leave username and database unset in the record, so this connection
    // carries no login.
    auto record = record_for(DbDriver::mongo, {"127.0.0.1", mongo.port(), "", "", ""});
    auto handle = open(record, std::nullopt);
    ASSERT_TRUE(handle) << handle.error().display();
    EXPECT_EQ(handle->index(), 3u);
    auto version = version_of(*handle);
    ASSERT_TRUE(version) << version.error().display();
    EXPECT_EQ(version->version, "7.0.4");
    EXPECT_EQ(version->capabilities, std::vector<std::string>{"mongo"});
    // Checked only after version_of, because connecting alone does not have to contact the server;
    // the first command does.
    EXPECT_EQ(mongo.last_app_name(), "kestrova");
    close(std::move(*handle));
    // Exactly one buildInfo over the whole life of the handle: the version probe sends it, and
    // neither connect nor close may add another.
    EXPECT_EQ(std::ranges::count(mongo.commands(), std::string("buildInfo")), 1);

    // Nothing listens there: the handle still comes, the failure shows on the first command.
    auto nowhere = record;
    nowhere.port = test::free_loopback_port();
    auto lazy = open(nowhere, std::nullopt);
    ASSERT_TRUE(lazy) << lazy.error().display();
    close(std::move(*lazy));
}

TEST(DbDriver, MongoVersionWithoutTextIsUnknownAndRefusedLoginsAreTestErrors) {
    // The fake server answers buildInfo with a version that is not a string. That must give
    // "unknown" with the probe still succeeding.
    test::FakeMongoServer mongo({.version = "", .version_is_text = false});
    auto record = record_for(DbDriver::mongo, {"127.0.0.1", mongo.port(), "", "", ""});
    auto handle = open(record, std::nullopt);
    ASSERT_TRUE(handle);
    auto version = version_of(*handle);
    ASSERT_TRUE(version) << version.error().display();
    EXPECT_EQ(version->version, "unknown");
    close(std::move(*handle));

    // The user name and password are made of characters with a meaning in a connection URI, such
    // as @, :, / and %. Pasted in unescaped they would change how the URI is split, so a handle
    // coming back shows that they were carried intact.
    record.username = "us@r:/%";
    const std::string password = "p@ss:/%word";
    auto with_login = open(record, password);
    ASSERT_TRUE(with_login) << with_login.error().display();
    // The login is tried with the first command, so the refusal appears here under "mongo test"
    // and not at open.
    auto refused = version_of(*with_login);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().display().starts_with("driver error: mongo test: ")) << refused.error().display();
    EXPECT_EQ(refused.error().display().find(password), std::string::npos);
    close(std::move(*with_login));
}

// The key must start its line, so "x_redis_version:1.0" counts as absent and gives "unknown".
// Blanks around the value are dropped, turning "  6.0.1  " into "6.0.1", but a key with nothing
// after it gives an empty text, not "unknown".
TEST(DbDriver, RedisVersionComesFromTheServerLine) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"# Server\r\nredis_version:7.2.4\r\nredis_mode:standalone\r\n", "7.2.4"},
        {"redis_version:  6.0.1  ", "6.0.1"},
        {"# Server\nredis_git_sha1:0\n", "unknown"},
        {"x_redis_version:1.0\n", "unknown"},
        {"redis_version:\n", ""},
    };
    for (const auto& [info, version] : cases) EXPECT_EQ(driver::redis_version_of(info), version) << info;
}

// The password comes from the secret store under the record's own reference.
class StoredPassword : public testing::Test {
protected:
    // The machine-id file is one of the paths given to SecretStore in secrets(), so it is written
    // before any test body can build a store.
    StoredPassword() { test::write_file(keys.path() / "machine-id", "0123456789abcdef0123456789abcdef\n"); }
    // Each call builds a new SecretStore over the same fake credential store and key files, so
    // entries put by a test are seen by every later open_stored.
    SecretStore secrets() {
        return SecretStore(store.seam(), {keys.path() / "secret-store.key", {keys.path() / "machine-id"}});
    }
    std::expected<DbHandle, DbError> open_stored(DatabaseConnection record) {
        // Kept as a named local so that the store outlives the whole run of the connecting task.
        auto store_front = secrets();
        return run_task([&]() { return connect_with_stored_password(store_front, record, std::nullopt); });
    }

    test::TempDir keys;
    test::FakeCredentialStore store;
};

TEST_F(StoredPassword, ConnectsWithTheSecretOfItsOwnReferenceOnly) {
    const auto& pg = test::postgres_server();
    auto record = record_for(DbDriver::postgres, pg);
    // The reference a record may use is "db:" plus its own id, here "db:c1".
    record.passwordKeychainRef = "db:" + record.id;
    store.put("db:" + record.id, pg.password);
    auto handle = open_stored(record);
    ASSERT_TRUE(handle) << handle.error().display();
    close(std::move(*handle));

    // A record naming another connection's reference does not get that secret.
    auto other = record;
    other.id = "c2";
    other.passwordKeychainRef = "db:" + record.id;
    // The error comes from Postgres itself, so the connection was attempted, only without c1's
    // password.
    auto refused = open_stored(other);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().display().starts_with("driver error: postgres connect: "));
}

TEST_F(StoredPassword, NoReferenceMeansNoPasswordAndBadCopiesFailBeforeConnecting) {
    // Redis without a password: the default user is refused, which shows no password was sent.
    auto record = record_for(DbDriver::redis, redis_default_user());
    // With no passwordKeychainRef set, neither this unreadable fallback nor the correct password
    // stored under "db:c1" may be consulted.
    record.passwordKeychainRefFallback = "not even base64!";
    store.put("db:" + record.id, test::redis_server().password);
    auto without = open_stored(record);
    ASSERT_TRUE(without) << without.error().display();
    // Opening succeeds even though no password was sent. Redis refuses only when the version is
    // asked for, with its NOAUTH reply.
    auto probe = version_of(*without);
    ASSERT_FALSE(probe);
    EXPECT_NE(probe.error().display().find("NOAUTH"), std::string::npos) << probe.error().display();
    close(std::move(*without));

    // Now the reference is set but the credential store is down, so the fallback copy is read. It
    // cannot be decoded, and the result is a credential error instead of a connection attempt
    // without a password.
    store.fail_with(test::FakeCredentialStore::unavailable());
    record.passwordKeychainRef = "db:" + record.id;
    auto broken = open_stored(record);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, DbError::Kind::credential);
    EXPECT_TRUE(broken.error().display().starts_with("credential storage error: invalid blob: "));
}

}  // namespace
}  // namespace kestrova::db
