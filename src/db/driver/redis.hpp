#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "db/driver/redis_reply.hpp"
#include "db/driver/target.hpp"
#include "db/error.hpp"

namespace kestrova::db::driver {

// A Redis client with its connection established; commands from several
// callers take turns on it. Every member blocks: call it on the blocking pool.
class RedisClient {
public:
    static std::expected<std::shared_ptr<RedisClient>, DbError> connect(const ConnectTarget& target);

    RedisClient(const RedisClient&) = delete;
    RedisClient& operator=(const RedisClient&) = delete;
    ~RedisClient();

    std::expected<std::string, DbError> server_version();
    // Sends one command (its arguments binary-safe, with their lengths) and
    // waits for its reply; an error reply is a failure of its kind.
    std::expected<RedisValue, RedisFailure> call(std::span<const std::string> args);
    // Sends QUIT; its outcome does not matter.
    void quit();

    struct Impl;

private:
    explicit RedisClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The version of an INFO reply: the rest of the first line that begins
// "redis_version:", trimmed; "unknown" without one.
std::string redis_version_of(std::string_view info);

}  // namespace kestrova::db::driver
