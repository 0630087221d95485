/*
 * Checks how a saved connection record becomes an endpoint, a pool size and a MongoDB connection
 * string. The functions are called directly on small records, with no server involved, and the
 * cases concentrate on the difference between an absent value and an empty one.
 */
#include "db/connection_options.hpp"

#include <gtest/gtest.h>

namespace kestrova::db {
namespace {

using settings::DatabaseConnection;
using settings::DbDriver;

DatabaseConnection record(std::optional<std::string> host, std::optional<std::uint16_t> port) {
    DatabaseConnection c;
    c.host = std::move(host);
    c.port = port;
    return c;
}

// A tunnel replaces host and port together. Without one, each falls back separately: a missing
// host becomes "localhost" and a missing port the given default, but an empty host is kept as it
// is.
TEST(ConnectionOptions, EndpointPrefersTheTunnelThenTheRecordThenTheDefaults) {
    const Endpoint tunnel{"127.0.0.1", 54000};
    EXPECT_EQ(host_and_port(tunnel, record("far.example", 6543), 5432), tunnel);
    EXPECT_EQ(host_and_port(Endpoint{"::1", 1}, record("h", 2), 3), (Endpoint{"::1", 1}));
    EXPECT_EQ(host_and_port(std::nullopt, record("h", 6543), 5432), (Endpoint{"h", 6543}));
    EXPECT_EQ(host_and_port(std::nullopt, record(std::nullopt, std::nullopt), 6379), (Endpoint{"localhost", 6379}));
    EXPECT_EQ(host_and_port(std::nullopt, record("", std::nullopt), 3306), (Endpoint{"", 3306}));

    const std::vector<std::pair<DbDriver, std::optional<std::uint16_t>>> ports = {
        {DbDriver::postgres, 5432}, {DbDriver::mysql, 3306}, {DbDriver::mariadb, 3306},
        {DbDriver::mongo, 27017},   {DbDriver::redis, 6379}, {DbDriver::sqlite, std::nullopt}};
    for (const auto& [driver, port] : ports) EXPECT_EQ(default_port(driver), port) << driver_text(driver);

    DatabaseConnection sized;
    EXPECT_EQ(pool_size(sized), 5u);
    sized.maxConnections = 1;
    EXPECT_EQ(pool_size(sized), 1u);
}

// Without a user name the password is dropped. An absent password gives "u@", an empty one "u:@".
// Escaping works on bytes, so the two-byte character in the last case becomes %C3%A9, while "-",
// ".", "_" and "~" stay.
TEST(ConnectionOptions, MongoConnectionStringEncodesCredentials) {
    struct Case {
        std::optional<std::string> user;
        std::optional<std::string> password;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "pw", "mongodb://h:27017"},
        {"", "pw", "mongodb://h:27017"},
        {"u", std::nullopt, "mongodb://u@h:27017"},
        {"u", "", "mongodb://u:@h:27017"},
        {"a@b", "p:w/x%y", "mongodb://a%40b:p%3Aw%2Fx%25y@h:27017"},
        {"us-er.~_", "\xC3\xA9", "mongodb://us-er.~_:%C3%A9@h:27017"},
    };
    for (const auto& c : cases) {
        DatabaseConnection conn;
        conn.username = c.user;
        EXPECT_EQ(mongo_connection_string(conn, c.password, Endpoint{"h", 27017}), c.expected);
    }
}

}  // namespace
}  // namespace kestrova::db
