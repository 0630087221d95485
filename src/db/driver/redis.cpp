#include "db/driver/redis.hpp"

#include <hiredis.h>

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <optional>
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

// The reader keeps the buffer a reply was read into, as large as the reply,
// until the next reply arrives: once it is all read, a fresh reader takes
// the place of one left holding a large buffer.
void release_read_buffer(redisContext* context) {
    const redisReader* reader = context->reader;
    // A failed read has dropped the buffer already.
    if (reader->err || !reader->buf || reader->len != 0 || sdsavail(reader->buf) <= reader->maxbuf) return;
    redisReader* fresh = redisReaderCreate();
    if (!fresh) return;
    redisReaderFree(context->reader);
    context->reader = fresh;
}

// Sends one command from its arguments; no reply means the exchange failed.
template <typename Args>
RedisReply send_argv(redisContext* context, const Args& args) {
    std::vector<const char*> argv;
    std::vector<std::size_t> lengths;
    for (const auto& arg : args) {
        argv.push_back(arg.data());
        lengths.push_back(arg.size());
    }
    RedisReply reply(static_cast<redisReply*>(
        redisCommandArgv(context, static_cast<int>(argv.size()), argv.data(), lengths.data())));
    release_read_buffer(context);
    return reply;
}

// The same exchange; a failed exchange or an error reply is the text.
template <typename Args>
std::expected<RedisReply, std::string> send(redisContext* context, const Args& args) {
    RedisReply reply = send_argv(context, args);
    if (!reply) return std::unexpected(std::string(context->errstr[0] ? context->errstr : "connection lost"));
    if (reply->type == REDIS_REPLY_ERROR) return std::unexpected(std::string(reply->str, reply->len));
    return reply;
}

RedisValue value_of(const redisReply& reply) {
    switch (reply.type) {
    case REDIS_REPLY_INTEGER: return {static_cast<std::int64_t>(reply.integer)};
    case REDIS_REPLY_STRING: return {RedisValue::Bytes{std::string(reply.str, reply.len)}};
    // Inside an EXEC reply a failed command shows its error text.
    case REDIS_REPLY_ERROR: return {RedisValue::Status{std::string(reply.str, reply.len)}};
    case REDIS_REPLY_STATUS: {
        std::string text(reply.str, reply.len);
        if (text == "QUEUED") return {RedisValue::Queued{}};
        return {RedisValue::Status{std::move(text)}};
    }
    case REDIS_REPLY_ARRAY: {
        RedisValue::Array items;
        items.reserve(reply.elements);
        for (std::size_t i = 0; i < reply.elements; ++i) items.push_back(value_of(*reply.element[i]));
        return {std::move(items)};
    }
    default: return {RedisValue::Nil{}};
    }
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

// Commands after which the connection no longer takes ordinary commands
// (subscriber and monitor modes) or is closed by the server.
bool leaves_connection_unusable(std::string_view name) {
    constexpr std::string_view names[] = {"SUBSCRIBE", "PSUBSCRIBE", "SSUBSCRIBE", "MONITOR", "QUIT"};
    auto same = [](std::string_view a, std::string_view b) {
        return std::ranges::equal(a, b,
                                  [](char x, char y) { return std::toupper(static_cast<unsigned char>(x)) == y; });
    };
    return std::ranges::any_of(names, [&](std::string_view known) { return same(name, known); });
}

// What is left of the limits while one reply is read; the reader's callbacks
// refuse to build more once it runs out, which fails the read.
struct ReplyBudget {
    std::size_t values = 0;
    std::size_t bytes = 0;
    bool exceeded = false;

    bool take(std::size_t count, std::size_t size) {
        if (exceeded || count > values || size > bytes) {
            exceeded = true;
            return false;
        }
        values -= count;
        bytes -= size;
        return true;
    }
};

// The library's own reply builders, wrapped by the budgeted ones below.
const redisReplyObjectFunctions* library_functions = nullptr;

ReplyBudget& budget_of(const redisReadTask* task) { return *static_cast<ReplyBudget*>(task->privdata); }

void* budgeted_string(const redisReadTask* task, char* text, size_t length) {
    if (!budget_of(task).take(1, length)) return nullptr;
    return library_functions->createString(task, text, length);
}
void* budgeted_array(const redisReadTask* task, int elements) {
    // The elements take their share as they arrive; too many are refused before any.
    ReplyBudget& budget = budget_of(task);
    if (static_cast<std::size_t>(std::max(elements, 0)) >= budget.values) budget.exceeded = true;
    if (!budget.take(1, 0)) return nullptr;
    return library_functions->createArray(task, elements);
}
void* budgeted_integer(const redisReadTask* task, long long value) {
    if (!budget_of(task).take(1, 0)) return nullptr;
    return library_functions->createInteger(task, value);
}
void* budgeted_nil(const redisReadTask* task) {
    if (!budget_of(task).take(1, 0)) return nullptr;
    return library_functions->createNil(task);
}
void free_object(void* reply) { library_functions->freeObject(reply); }

redisReplyObjectFunctions budgeted_functions{budgeted_string, budgeted_array, budgeted_integer, budgeted_nil,
                                             free_object};

// Where to connect again after a connection was dropped.
struct Login {
    std::string host;
    int port = 0;
    std::optional<std::string> username;
    std::optional<std::string> password;
};

std::expected<RedisContext, std::string> open_connection(const Login& login) {
    RedisContext context(redisConnectWithTimeout(login.host.c_str(), login.port, connect_timeout));
    if (!context) return std::unexpected(std::string("out of memory"));
    if (context->err) return std::unexpected(std::string(context->errstr));
    static std::once_flag once;
    std::call_once(once, [&] { library_functions = context->reader->fn; });
    if (login.password) {
        std::vector<std::string_view> auth{"AUTH"};
        if (login.username) auth.push_back(*login.username);
        auth.push_back(*login.password);
        if (auto reply = send(context.get(), auth); !reply) return std::unexpected(reply.error());
    }
    return context;
}

}  // namespace

struct RedisClient::Impl {
    Login login;
    RedisReplyLimits limits;  // guarded by mutex
    std::mutex mutex;         // one command at a time on the connection
    RedisContext context;
    std::atomic<bool> dropped = false;  // a stop request shut the connection down

    // The connection for the next command, opened again when the last one broke.
    std::expected<redisContext*, std::string> connection() {
        if (context && !context->err && !dropped) return context.get();
        context.reset();
        dropped = false;
        auto fresh = open_connection(login);
        if (!fresh) return std::unexpected(fresh.error());
        context = std::move(*fresh);
        return context.get();
    }
};

RedisClient::RedisClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RedisClient::~RedisClient() = default;

std::expected<std::shared_ptr<RedisClient>, DbError> RedisClient::connect(const ConnectTarget& target) {
    Login login{target.endpoint.host, target.endpoint.port, target.record.username, target.password};
    if (!target.password) login.username.reset();
    auto context = open_connection(login);
    if (!context) return std::unexpected(DbError::driver("redis init: " + context.error()));
    auto impl = std::make_unique<Impl>();
    impl->login = std::move(login);
    impl->context = std::move(*context);
    return std::shared_ptr<RedisClient>(new RedisClient(std::move(impl)));
}

std::expected<std::string, DbError> RedisClient::server_version() {
    std::lock_guard lock(impl_->mutex);
    auto context = impl_->connection();
    if (!context) return std::unexpected(DbError::driver("redis test: " + context.error()));
    auto reply = send(*context, std::vector<std::string_view>{"INFO", "server"});
    if (!reply) return std::unexpected(DbError::driver("redis test: " + reply.error()));
    const redisReply& r = **reply;
    if (r.type != REDIS_REPLY_STRING && r.type != REDIS_REPLY_STATUS)
        return std::unexpected(DbError::driver("redis test: unexpected reply type"));
    return redis_version_of(std::string_view(r.str, r.len));
}

std::expected<RedisValue, RedisFailure> RedisClient::command(std::span<const std::string> args, std::stop_token stop) {
    if (args.empty()) return std::unexpected(RedisFailure{redis_invalid_argument, "empty command"});
    std::lock_guard lock(impl_->mutex);
    if (stop.stop_requested()) return std::unexpected(RedisFailure{"IO Error", "command stopped"});
    auto context = impl_->connection();
    if (!context) return std::unexpected(RedisFailure{"IO Error", std::move(context.error())});
    // Shutting the socket down wakes the read below; the callback's end is
    // awaited when it goes out of scope, so the descriptor is still open then.
    std::stop_callback drop(stop, [this, fd = (*context)->fd] {
        impl_->dropped = true;
        ::shutdown(fd, SHUT_RDWR);
    });
    ReplyBudget budget{impl_->limits.values, impl_->limits.bytes};
    (*context)->reader->fn = &budgeted_functions;
    (*context)->reader->privdata = &budget;
    RedisReply reply = send_argv(*context, args);
    (*context)->reader->fn = const_cast<redisReplyObjectFunctions*>(library_functions);
    (*context)->reader->privdata = nullptr;
    if (leaves_connection_unusable(args.front()) || budget.exceeded) impl_->dropped = true;
    if (budget.exceeded)
        return std::unexpected(
            RedisFailure{redis_parse_error, fmt::format("reply larger than the limit of {} values or {} bytes",
                                                        impl_->limits.values, impl_->limits.bytes)});
    if (!reply) return std::unexpected(connection_failure(*context));
    if (reply->type == REDIS_REPLY_ERROR)
        return std::unexpected(redis_server_error(std::string_view(reply->str, reply->len)));
    return value_of(*reply);
}

void RedisClient::set_reply_limits(RedisReplyLimits limits) {
    std::lock_guard lock(impl_->mutex);
    impl_->limits = limits;
}

void RedisClient::quit() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->context && !impl_->context->err && !impl_->dropped)
        (void)send(impl_->context.get(), std::vector<std::string_view>{"QUIT"});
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
