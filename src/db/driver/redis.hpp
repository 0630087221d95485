#pragma once

#include <expected>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "db/driver/redis_reply.hpp"
#include "db/driver/target.hpp"
#include "db/error.hpp"

namespace kestrova::db::driver {

// The most one reply may hold before the command fails instead of the
// process running out of memory: values (array elements and scalars) and
// bytes of bulk and simple strings. The connection is then replaced.
struct RedisReplyLimits {
    std::size_t values = 5'000'000;
    std::size_t bytes = std::size_t{512} << 20;
};

// A Redis client with its connection established; commands from several
// callers take turns on it. Every member blocks: call it on the blocking pool.
class RedisClient {
public:
    static std::expected<std::shared_ptr<RedisClient>, DbError> connect(const ConnectTarget& target);

    RedisClient(const RedisClient&) = delete;
    RedisClient& operator=(const RedisClient&) = delete;
    ~RedisClient();

    std::expected<std::string, DbError> server_version();
    // Sends one command (binary-safe arguments, the name first) and waits for
    // its reply. A failure keeps its kind: an error reply's by its first word
    // ("WRONGTYPE" is "Invalid Argument"), a failed exchange "IO Error". A stop
    // request drops the connection under a waiting command (a BLPOP 0 ends at
    // once); a dropped or broken connection is replaced by the next command,
    // as is one left in subscriber or monitor mode or quit.
    std::expected<RedisValue, RedisFailure> command(std::span<const std::string> args, std::stop_token stop = {});
    // For the commands that follow.
    void set_reply_limits(RedisReplyLimits limits);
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
