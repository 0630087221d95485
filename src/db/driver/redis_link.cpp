/*
 * Opens hiredis connections and runs one blocking command at a time on them, reporting each
 * outcome as a value. The exchange is layered: send_argv talks to hiredis, send turns a missing or
 * error reply into a DbError, and send_for_integer also checks the reply's type. connect
 * authenticates through send as well, so a refused AUTH fails the connect. Contexts and replies
 * are held by owning pointers, which free them on every early return.
 */
#include "db/driver/redis_link.hpp"

#include <hiredis.h>
#include <sys/time.h>

#include <vector>

namespace kestrova::db::driver::redis_link {

namespace {

// Seconds, then microseconds. This bounds the dialling only; a command waits for its reply without
// this limit.
constexpr timeval connect_timeout{10, 0};

// The reader keeps the buffer a reply was read into, as large as the reply,
// until the next reply arrives: once it is all read, a fresh reader takes
// the place of one left holding a large buffer.
void release_read_buffer(redisContext* context) {
    const redisReader* reader = context->reader;
    // A failed read has dropped the buffer already.
    if (reader->err || !reader->buf || reader->len != 0 || sdsavail(reader->buf) <= reader->maxbuf) return;
    // The fresh reader is made before the old one is freed, so that when memory runs out the
    // context keeps a working reader.
    redisReader* fresh = redisReaderCreate();
    if (!fresh) return;
    redisReaderFree(context->reader);
    context->reader = fresh;
}

}  // namespace

void ContextFree::operator()(redisContext* context) const { redisFree(context); }
void ReplyFree::operator()(redisReply* reply) const { freeReplyObject(reply); }

std::expected<Context, DbError> connect(const Login& login) {
    // hiredis gives null only when it cannot allocate; a refused or timed-out connection is a
    // context with err set.
    Context context(redisConnectWithTimeout(login.host.c_str(), login.port, connect_timeout));
    if (!context) return std::unexpected(DbError::driver("out of memory"));
    if (context->err) return std::unexpected(DbError::driver(context->errstr));
    if (login.password) {
        // With a username the command has three words, without one two. A username without a
        // password sends nothing.
        std::vector<std::string_view> auth{"AUTH"};
        if (login.username) auth.push_back(*login.username);
        auth.push_back(*login.password);
        if (auto reply = send(context.get(), auth); !reply) return std::unexpected(reply.error());
    }
    return context;
}

Reply send_argv(redisContext* context, std::span<const std::string_view> args) {
    std::vector<const char*> argv;
    std::vector<std::size_t> lengths;
    for (const auto& arg : args) {
        argv.push_back(arg.data());
        lengths.push_back(arg.size());
    }
    Reply reply(static_cast<redisReply*>(
        redisCommandArgv(context, static_cast<int>(argv.size()), argv.data(), lengths.data())));
    // The reply holds its own copies of its strings, so the reader can be replaced while the reply
    // is in use.
    release_read_buffer(context);
    return reply;
}

std::expected<Reply, DbError> send(redisContext* context, std::span<const std::string_view> args) {
    Reply reply = send_argv(context, args);
    if (!reply) return std::unexpected(DbError::driver(context->errstr[0] ? context->errstr : "connection lost"));
    if (reply->type == REDIS_REPLY_ERROR) return std::unexpected(DbError::driver(std::string(reply->str, reply->len)));
    return reply;
}

std::expected<std::int64_t, DbError> send_for_integer(redisContext* context, std::span<const std::string_view> args) {
    auto reply = send(context, args);
    if (!reply) return std::unexpected(reply.error());
    // The integer field has meaning for this type alone; a bulk string "42" is refused, not
    // parsed.
    if ((*reply)->type != REDIS_REPLY_INTEGER) return std::unexpected(DbError::driver("unexpected reply type"));
    return static_cast<std::int64_t>((*reply)->integer);
}

}  // namespace kestrova::db::driver::redis_link
