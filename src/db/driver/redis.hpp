#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "db/driver/redis_reply.hpp"
#include "db/driver/target.hpp"
#include "db/error.hpp"

namespace kestrova::db::driver {

// One reply of the server. Simple-string replies are `Status` text, bulk
// replies `Bytes` that need not be UTF-8; "QUEUED" inside MULTI is `Queued`.
struct RedisValue {
    struct Nil {};
    struct Queued {};
    struct Status {
        std::string text;
    };
    struct Bytes {
        std::string data;
    };
    using Array = std::vector<RedisValue>;
    using Map = std::vector<std::pair<RedisValue, RedisValue>>;

    std::variant<Nil, bool, std::int64_t, double, Status, Bytes, Queued, Array, Map> value;
};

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
    // its reply; an error reply or a failed exchange is the text. A stop
    // request drops the connection under a waiting command (a BLPOP 0 ends at
    // once); a dropped or broken connection is replaced by the next command,
    // as is one left in subscriber or monitor mode or quit.
    std::expected<RedisValue, std::string> command(std::span<const std::string> args, std::stop_token stop = {});
    // The same exchange for the key browser: the failure keeps its kind
    // ("IO Error", the server's first word, ...).
    std::expected<RedisItem, RedisFailure> call(std::span<const std::string> args);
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
