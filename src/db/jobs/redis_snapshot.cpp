#include "db/jobs/redis_snapshot.hpp"

#include <hiredis.h>
#include <sys/time.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

namespace kestrova::db::jobs {

namespace {

struct RedisFree {
    void operator()(redisContext* context) const { redisFree(context); }
};
struct ReplyFree {
    void operator()(redisReply* reply) const { freeReplyObject(reply); }
};
using RedisContext = std::unique_ptr<redisContext, RedisFree>;
using RedisReply = std::unique_ptr<redisReply, ReplyFree>;

constexpr timeval connect_timeout{10, 0};

std::expected<RedisReply, std::string> command(redisContext* context, const std::vector<std::string_view>& args) {
    std::vector<const char*> argv;
    std::vector<std::size_t> lengths;
    for (auto arg : args) {
        argv.push_back(arg.data());
        lengths.push_back(arg.size());
    }
    RedisReply reply(static_cast<redisReply*>(
        redisCommandArgv(context, static_cast<int>(argv.size()), argv.data(), lengths.data())));
    if (!reply) return std::unexpected(std::string(context->errstr[0] ? context->errstr : "connection lost"));
    if (reply->type == REDIS_REPLY_ERROR) return std::unexpected(std::string(reply->str, reply->len));
    return reply;
}

std::expected<std::int64_t, std::string> lastsave(redisContext* context) {
    auto reply = command(context, {"LASTSAVE"});
    if (!reply) return std::unexpected(reply.error());
    if ((*reply)->type != REDIS_REPLY_INTEGER) return std::unexpected(std::string("unexpected reply type"));
    return static_cast<std::int64_t>((*reply)->integer);
}

}  // namespace

std::expected<std::int64_t, DbError> take_redis_snapshot(const settings::DatabaseConnection& connection,
                                                         const std::optional<std::string>& password,
                                                         SnapshotWait wait) {
    auto fail = [](std::string_view step, const std::string& text) {
        return std::unexpected(DbError::driver(std::string(step) + text));
    };
    const std::string host = connection.host.value_or("localhost");
    RedisContext context(redisConnectWithTimeout(host.c_str(), connection.port.value_or(6379), connect_timeout));
    if (!context) return fail("redis init: ", "out of memory");
    if (context->err) return fail("redis init: ", context->errstr);
    if (password) {
        std::vector<std::string_view> auth{"AUTH"};
        if (connection.username && !connection.username->empty()) auth.push_back(*connection.username);
        auth.push_back(*password);
        if (auto reply = command(context.get(), auth); !reply) return fail("redis init: ", reply.error());
    }
    auto before = lastsave(context.get());
    if (!before) return fail("redis lastsave pre: ", before.error());
    // A save already running answers an error; the wait below decides.
    (void)command(context.get(), {"BGSAVE"});
    std::chrono::milliseconds waited{0};
    for (;;) {
        std::this_thread::sleep_for(wait.poll);
        waited += wait.poll;
        auto now = lastsave(context.get());
        if (!now) return fail("redis lastsave poll: ", now.error());
        if (*now > *before) {
            (void)command(context.get(), {"QUIT"});
            return *now;
        }
        if (waited > wait.limit)
            return std::unexpected(DbError::driver("redis BGSAVE timed out; consider increasing the wait"));
    }
}

std::string redis_manifest(std::int64_t lastsave) {
    nlohmann::ordered_json manifest;
    manifest["kind"] = "redis-backup";
    manifest["instructions"] =
        "On the Redis host run `CONFIG GET dir` and `CONFIG GET dbfilename`, then copy the .rdb file to this path "
        "manually.";
    manifest["lastsaveTimestamp"] = lastsave;
    return manifest.dump(2);
}

}  // namespace kestrova::db::jobs
