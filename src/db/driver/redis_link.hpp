#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "db/error.hpp"

struct redisContext;
struct redisReply;

// The hiredis connection and command exchange shared by the Redis client and
// the backup snapshot. Only redis_link.cpp and the client see hiredis's
// headers. Every call blocks.
namespace kestrova::db::driver::redis_link {

struct ContextFree {
    void operator()(redisContext* context) const;
};
struct ReplyFree {
    void operator()(redisReply* reply) const;
};
using Context = std::unique_ptr<redisContext, ContextFree>;
using Reply = std::unique_ptr<redisReply, ReplyFree>;

struct Login {
    std::string host;
    int port = 0;
    std::optional<std::string> username;
    std::optional<std::string> password;
};

// Connects within ten seconds and, with a password, sends AUTH (the username
// first when there is one). Driver-kind failures carry hiredis's text alone.
std::expected<Context, DbError> connect(const Login& login);

// Sends one command from its binary-safe arguments; no reply means the
// exchange failed and the context holds why. A reply's read buffer is handed
// back once it is read.
Reply send_argv(redisContext* context, std::span<const std::string_view> args);

// The same exchange; a failed exchange or an error reply is a driver-kind
// failure with its text alone.
std::expected<Reply, DbError> send(redisContext* context, std::span<const std::string_view> args);

// A command answered by an integer; "unexpected reply type" for another answer.
std::expected<std::int64_t, DbError> send_for_integer(redisContext* context, std::span<const std::string_view> args);

}  // namespace kestrova::db::driver::redis_link
