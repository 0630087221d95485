#include "db/driver/redis.hpp"

#include <hiredis.h>

#include <fmt/format.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <optional>
#include <vector>

#include "db/driver/redis_link.hpp"
#include "util/unicode_text.hpp"

namespace kestrova::db::driver {

namespace {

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

// Connects, once with the library's reply builders noted for the budgeted ones.
std::expected<redis_link::Context, DbError> open_connection(const redis_link::Login& login) {
    auto context = redis_link::connect(login);
    if (!context) return context;
    static std::once_flag once;
    std::call_once(once, [&] { library_functions = (*context)->reader->fn; });
    return context;
}

}  // namespace

struct RedisClient::Impl {
    redis_link::Login login;  // where to connect again after a connection was dropped
    RedisReplyLimits limits;  // guarded by mutex
    std::mutex mutex;         // one command at a time on the connection
    redis_link::Context context;
    std::atomic<bool> dropped = false;  // a stop request shut the connection down

    // The connection for the next command, opened again when the last one broke.
    std::expected<redisContext*, DbError> connection() {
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
    redis_link::Login login{target.endpoint.host, target.endpoint.port, target.record.username, target.password};
    if (!target.password) login.username.reset();
    auto context = open_connection(login);
    if (!context) return std::unexpected(DbError::driver("redis init: " + context.error().text));
    auto impl = std::make_unique<Impl>();
    impl->login = std::move(login);
    impl->context = std::move(*context);
    return std::shared_ptr<RedisClient>(new RedisClient(std::move(impl)));
}

std::expected<std::string, DbError> RedisClient::server_version() {
    std::lock_guard lock(impl_->mutex);
    auto context = impl_->connection();
    if (!context) return std::unexpected(DbError::driver("redis test: " + context.error().text));
    constexpr std::string_view info[] = {"INFO", "server"};
    auto reply = redis_link::send(*context, info);
    if (!reply) return std::unexpected(DbError::driver("redis test: " + reply.error().text));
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
    if (!context) return std::unexpected(RedisFailure{"IO Error", std::move(context.error().text)});
    // Shutting the socket down wakes the read below; the callback's end is
    // awaited when it goes out of scope, so the descriptor is still open then.
    std::stop_callback drop(stop, [this, fd = (*context)->fd] {
        impl_->dropped = true;
        ::shutdown(fd, SHUT_RDWR);
    });
    ReplyBudget budget{impl_->limits.values, impl_->limits.bytes};
    (*context)->reader->fn = &budgeted_functions;
    (*context)->reader->privdata = &budget;
    const std::vector<std::string_view> arguments(args.begin(), args.end());
    redis_link::Reply reply = redis_link::send_argv(*context, arguments);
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
    constexpr std::string_view quit_command[] = {"QUIT"};
    if (impl_->context && !impl_->context->err && !impl_->dropped)
        (void)redis_link::send(impl_->context.get(), quit_command);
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
