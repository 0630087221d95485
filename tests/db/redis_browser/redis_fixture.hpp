#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/driver/redis.hpp"
#include "support/db_servers.hpp"

namespace kestrova::db::redis_browser::test_support {

// A client of the test redis-server (or of another address), logged in with
// `password` when given.
inline std::shared_ptr<driver::RedisClient> connect_redis(std::string host, std::uint16_t port,
                                                          std::optional<std::string> password) {
    settings::DatabaseConnection record;
    record.driver = settings::DbDriver::redis;
    driver::ConnectTarget target{record, password, {std::move(host), port}, {}};
    auto client = driver::RedisClient::connect(target);
    EXPECT_TRUE(client) << (client ? "" : client.error().display());
    return client ? *client : nullptr;
}

inline std::shared_ptr<driver::RedisClient> connect_test_redis() {
    const auto& server = test::redis_server();
    return connect_redis(server.host, server.port, server.password);
}

// Sends a command whose success the test takes for granted.
inline driver::RedisValue must(driver::RedisClient& client, std::vector<std::string> args) {
    auto reply = client.command(args);
    EXPECT_TRUE(reply) << (reply ? "" : reply.error().describe());
    return reply ? *reply : driver::RedisValue{};
}

}  // namespace kestrova::db::redis_browser::test_support
