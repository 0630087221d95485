/*
 * Splits a query text into Redis commands, sends them one after another and shapes the replies
 * into tables. run_redis cuts the text with command_lines, splits a line with tokenize just before
 * sending it, runs the client's blocking call through run_cancellable and hands the reply to
 * to_result_set. refuse_writes judges a text with the same two splitters, so it sees the commands
 * run_redis would send. A caller that wants a read-only connection has to call it first, as
 * run_redis makes no such check.
 */
#include "db/query/redis.hpp"

#include <algorithm>
#include <chrono>
#include <stop_token>
#include <variant>

#include "db/driver/redis.hpp"
#include "db/query/blocking_job.hpp"
#include "db/query/redis_cells.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8.hpp"

namespace kestrova::db::query::redis {

namespace {

using Json = nlohmann::ordered_json;
using driver::RedisValue;

// Gives back the character itself when it has no special meaning after a backslash; tokenize
// compares input and output to tell the two cases apart.
char32_t escaped(char32_t c) {
    switch (c) {
    case U'n': return U'\n';
    case U'r': return U'\r';
    case U't': return U'\t';
    default: return c;
    }
}

ResultSet to_result_set(const RedisValue& reply) {
    ResultSet result;
    // A map becomes one row per entry and an array one row per element. Deeper arrays and maps
    // stay JSON inside a single cell. An empty array gives the column and no rows, while a nil
    // reply gives one row holding null.
    if (auto* entries = std::get_if<RedisValue::Map>(&reply.value)) {
        result.columns = {"key", "value"};
        for (const auto& [key, value] : *entries) result.rows.push_back({key_to_text(key), value_to_json(value)});
    } else if (auto* items = std::get_if<RedisValue::Array>(&reply.value)) {
        result.columns = {"value"};
        for (const auto& item : *items) result.rows.push_back({value_to_json(item)});
    } else {
        result.columns = {"result"};
        result.rows.push_back({value_to_json(reply)});
    }
    result.rowCount = result.rows.size();
    return result;
}

// Changes ASCII letters alone, whatever the locale, so the bytes of a longer UTF-8 sequence pass
// through untouched.
std::string upper_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

}  // namespace

bool only_reads(std::string_view name) {
    constexpr std::string_view names[] = {
        "GET",
        "MGET",
        "STRLEN",
        "GETRANGE",
        "SUBSTR",
        "EXISTS",
        "TYPE",
        "TTL",
        "PTTL",
        "EXPIRETIME",
        "PEXPIRETIME",
        "KEYS",
        "SCAN",
        "RANDOMKEY",
        "DBSIZE",
        "HGET",
        "HMGET",
        "HGETALL",
        "HKEYS",
        "HVALS",
        "HLEN",
        "HEXISTS",
        "HSTRLEN",
        "HSCAN",
        "HRANDFIELD",
        "LRANGE",
        "LLEN",
        "LINDEX",
        "LPOS",
        "SMEMBERS",
        "SISMEMBER",
        "SMISMEMBER",
        "SCARD",
        "SSCAN",
        "SRANDMEMBER",
        "SINTER",
        "SINTERCARD",
        "SUNION",
        "SDIFF",
        "ZRANGE",
        "ZRANGEBYSCORE",
        "ZRANGEBYLEX",
        "ZREVRANGE",
        "ZREVRANGEBYSCORE",
        "ZREVRANGEBYLEX",
        "ZCARD",
        "ZSCORE",
        "ZMSCORE",
        "ZRANK",
        "ZREVRANK",
        "ZCOUNT",
        "ZLEXCOUNT",
        "ZSCAN",
        "ZRANDMEMBER",
        "ZINTER",
        "ZUNION",
        "ZDIFF",
        "XRANGE",
        "XREVRANGE",
        "XLEN",
        "XINFO",
        "XPENDING",
        "BITCOUNT",
        "GETBIT",
        "BITPOS",
        "PFCOUNT",
        "GEOPOS",
        "GEODIST",
        "GEOHASH",
        "GEOSEARCH",
        "GEORADIUS_RO",
        "GEORADIUSBYMEMBER_RO",
        "OBJECT",
        "MEMORY",
        "DUMP",
        "TOUCH",
        "PING",
        "ECHO",
        "INFO",
        "TIME",
        "LASTSAVE",
        "ROLE",
        "COMMAND",
        "LOLWUT",
    };
    const std::string upper = upper_ascii(std::string(name));
    // The match is on the whole name: GEORADIUS_RO is found, GEORADIUS is not. Arguments play no
    // part in the answer.
    return std::ranges::find(names, upper) != std::end(names);
}

std::expected<void, DbError> refuse_writes(std::string_view text) {
    for (const auto line : command_lines(text)) {
        auto tokens = tokenize(line);
        // Success here does not mean that the text is valid: run_redis reports the tokenize error
        // itself when it reaches this line.
        if (!tokens) return {};
        if (!tokens->empty() && !only_reads(tokens->front()))
            return std::unexpected(
                DbError::safe_mode("read-only connection: this command may change data: " + std::string(line)));
    }
    return {};
}

std::expected<std::vector<std::string>, DbError> tokenize(std::string_view line) {
    std::vector<std::string> tokens;
    std::string token;
    // `started` records that a token has begun even if it holds no characters yet, so SET k ""
    // gives three tokens, the last one empty.
    bool started = false, in_double = false, in_single = false;
    for (std::size_t i = 0; i < line.size();) {
        const auto [c, length, _] = utf8::decode(line, i);
        const std::string_view raw = line.substr(i, length);
        i += length;
        if (c == U'"' && !in_single) {
            in_double = !in_double;
            started = true;
        } else if (c == U'\'' && !in_double) {
            in_single = !in_single;
            started = true;
        } else if (c == U'\\' && in_double) {
            if (i >= line.size()) return std::unexpected(DbError::invalid_input("redis tokenize: trailing backslash"));
            const auto next = utf8::decode(line, i);
            // A translated escape is encoded from its code point; any other character loses the
            // backslash and keeps the bytes it has in the line.
            if (const char32_t e = escaped(next.code_point); e != next.code_point)
                utf8::append(token, e);
            else
                token += line.substr(i, next.length);
            i += next.length;
        } else if (!in_double && !in_single && text::is_white_space(c)) {
            if (started) tokens.push_back(std::move(token));
            // The move leaves the string's content unspecified, so it is cleared before the next
            // token. In a run of spaces the later ones add nothing, as `started` is already false.
            token.clear();
            started = false;
        } else {
            token += raw;
            started = true;
        }
    }
    if (in_double || in_single)
        return std::unexpected(DbError::invalid_input("redis tokenize: unterminated quoted string"));
    if (started) tokens.push_back(std::move(token));
    return tokens;
}

std::vector<std::string_view> command_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        // The views point into `text`, so its memory must outlive them. Without a newline `end` is
        // npos and substr takes the rest.
        const std::string_view line = text::trim_white_space(text.substr(0, end));
        if (!line.empty() && !line.starts_with('#')) lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

Task<std::expected<std::vector<ResultSet>, DbError>> run_redis(const std::shared_ptr<driver::RedisClient>& client,
                                                               std::string_view text, util::CancellationToken token) {
    // The lines are views into this copy, which stays in the coroutine frame across the waits.
    const std::string owned(text);
    std::shared_ptr<driver::RedisClient> shared = client;
    std::vector<ResultSet> results;
    const std::vector<std::string_view> lines = command_lines(owned);
    for (const auto line : lines) {
        auto tokens = tokenize(line);
        if (!tokens) co_return std::unexpected(tokens.error());
        if (tokens->empty()) continue;
        (*tokens)[0] = upper_ascii(std::move((*tokens)[0]));
        // Kept apart because the tokens are moved into the job below and the error message still
        // needs the name.
        const std::string name = (*tokens)[0];
        const auto start = std::chrono::steady_clock::now();
        // The job owns its arguments and a share of the client, so it depends on nothing in this
        // frame.
        auto job = [shared, args = std::move(*tokens)](std::stop_token stop) {
            return shared->command(args, std::move(stop));
        };
        auto outcome = co_await run_cancellable(std::move(job), token);
        // The result has two layers: the outer one is empty after a cancel, the inner one carries
        // the command's own failure.
        if (!outcome) co_return std::unexpected(DbError::driver("query cancelled"));
        if (!*outcome) co_return std::unexpected(DbError::driver("redis " + name + ": " + outcome->error().details));
        const auto elapsed = std::chrono::steady_clock::now() - start;
        ResultSet result = to_result_set(**outcome);
        result.durationMs = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
        results.push_back(std::move(result));
    }
    co_return results;
}

}  // namespace kestrova::db::query::redis
