#include "db/driver/redis.hpp"

#include <hiredis.h>

#include <sys/time.h>
#include <mutex>
#include <vector>

#include "util/unicode_text.hpp"

namespace kestrova::db::driver {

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

// Sends one command from its arguments; a failed exchange or an error reply is the text.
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

// A lost or broken connection, by hiredis's error code.
RedisFailure connection_failure(const redisContext* context) {
    std::string details = context->errstr[0] ? context->errstr : "connection lost";
    switch (context->err) {
    case REDIS_ERR_IO:
    case REDIS_ERR_EOF: return {"IO Error", std::move(details)};
    case REDIS_ERR_PROTOCOL: return {"Protocol Error", std::move(details)};
    default: return {redis_unknown_error, std::move(details)};
    }
}

// hiredis speaks the second protocol version: bulk strings are bytes, status
// lines text, and there are no maps, doubles or booleans.
RedisValue value_of(const redisReply& reply) {
    RedisValue value;
    using Kind = RedisValue::Kind;
    switch (reply.type) {
    case REDIS_REPLY_STRING:
        value.kind = Kind::bytes;
        value.text.assign(reply.str, reply.len);
        break;
    case REDIS_REPLY_STATUS:
        value.kind = Kind::text;
        value.text.assign(reply.str, reply.len);
        break;
    case REDIS_REPLY_INTEGER:
        value.kind = Kind::integer;
        value.integer = reply.integer;
        break;
    case REDIS_REPLY_ARRAY:
        value.kind = Kind::array;
        for (std::size_t i = 0; i < reply.elements; ++i) value.items.push_back(value_of(*reply.element[i]));
        break;
    default: value.kind = Kind::nil;
    }
    return value;
}

}  // namespace

struct RedisClient::Impl {
    std::mutex mutex;  // one command at a time on the connection
    RedisContext context;
};

RedisClient::RedisClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RedisClient::~RedisClient() = default;

std::expected<std::shared_ptr<RedisClient>, DbError> RedisClient::connect(const ConnectTarget& target) {
    auto fail = [](std::string text) { return std::unexpected(DbError::driver("redis init: " + text)); };
    RedisContext context(redisConnectWithTimeout(target.endpoint.host.c_str(), target.endpoint.port, connect_timeout));
    if (!context) return fail("out of memory");
    if (context->err) return fail(context->errstr);
    if (target.password) {
        std::vector<std::string_view> auth{"AUTH"};
        if (target.record.username) auth.push_back(*target.record.username);
        auth.push_back(*target.password);
        if (auto reply = command(context.get(), auth); !reply) return fail(reply.error());
    }
    auto impl = std::make_unique<Impl>();
    impl->context = std::move(context);
    return std::shared_ptr<RedisClient>(new RedisClient(std::move(impl)));
}

std::expected<std::string, DbError> RedisClient::server_version() {
    std::lock_guard lock(impl_->mutex);
    auto reply = command(impl_->context.get(), {"INFO", "server"});
    if (!reply) return std::unexpected(DbError::driver("redis test: " + reply.error()));
    const redisReply& r = **reply;
    if (r.type != REDIS_REPLY_STRING && r.type != REDIS_REPLY_STATUS)
        return std::unexpected(DbError::driver("redis test: unexpected reply type"));
    return redis_version_of(std::string_view(r.str, r.len));
}

std::expected<RedisValue, RedisFailure> RedisClient::call(std::span<const std::string> args) {
    std::vector<const char*> argv;
    std::vector<std::size_t> lengths;
    for (const auto& arg : args) {
        argv.push_back(arg.data());
        lengths.push_back(arg.size());
    }
    std::lock_guard lock(impl_->mutex);
    redisContext* context = impl_->context.get();
    RedisReply reply(static_cast<redisReply*>(
        redisCommandArgv(context, static_cast<int>(argv.size()), argv.data(), lengths.data())));
    if (!reply) return std::unexpected(connection_failure(context));
    if (reply->type == REDIS_REPLY_ERROR)
        return std::unexpected(redis_server_error(std::string_view(reply->str, reply->len)));
    return value_of(*reply);
}

void RedisClient::quit() {
    std::lock_guard lock(impl_->mutex);
    (void)command(impl_->context.get(), {"QUIT"});
}

std::string redis_version_of(std::string_view info) {
    constexpr std::string_view key = "redis_version:";
    while (!info.empty()) {
        const auto end = info.find('\n');
        std::string_view line = info.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with(key)) return std::string(text::trim_white_space(line.substr(key.size())));
        if (end == std::string_view::npos) break;
        info.remove_prefix(end + 1);
    }
    return "unknown";
}

}  // namespace kestrova::db::driver
