/*
 * Checks how Redis replies become plain values, and how an error reply from the server becomes a
 * failure with a kind and details. The small builders make replies by hand, so no server is
 * needed. The converters return either a value or a failure, and the tests compare the failure's
 * describe() text, which joins kind and details.
 */
#include <gtest/gtest.h>

#include "db/driver/redis_reply.hpp"
#include "db/redis_browser/conversions.hpp"

namespace kestrova::db::redis_browser {
namespace {

using driver::redis_server_error;
RedisValue integer(std::int64_t n) { return {n}; }
RedisValue text(std::string s) { return {RedisValue::Status{std::move(s)}}; }
RedisValue bytes(std::string s) { return {RedisValue::Bytes{std::move(s)}}; }
// A default-constructed RedisValue stands for the nil reply.
RedisValue nil() { return {}; }
RedisValue array(std::vector<RedisValue> items) { return {std::move(items)}; }

// The byte C3 opens a two-byte UTF-8 sequence whose second byte is absent here; "caf\xC3\xA9" in
// the table below is the complete form.
const std::string invalid_utf8 = "caf\xC3";

// Folds success and failure into one string so that a table column can hold either. The leading
// "!" marks a failure.
std::string result_of(const std::expected<std::string, RedisFailure>& r) { return r ? *r : "!" + r.error().describe(); }

TEST(RedisConversions, TextFollowsTheReplyKind) {
    // An array of exactly one item is unwrapped to that item; with none or with two there is no
    // single text to return, so the conversion fails.
    const std::vector<std::pair<RedisValue, std::string>> cases = {
        {integer(-42), "-42"},
        {text("OK"), "OK"},
        {bytes("caf\xC3\xA9"), "caf\xC3\xA9"},
        {array({bytes("one")}), "one"},
        {bytes(invalid_utf8), "!Parse Error: Could not convert to string."},
        {nil(), "!Parse Error: Could not convert to string."},
        {array({}), "!Parse Error: Could not convert to string."},
        {array({text("a"), text("b")}), "!Parse Error: Could not convert to string."},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(result_of(to_text(value)), expected);

    // Nil and the empty array, which to_text refuses, mean "no value" here, while empty bytes are
    // a value that is present.
    EXPECT_EQ(to_optional_text(nil()).value(), std::nullopt);
    EXPECT_EQ(to_optional_text(array({})).value(), std::nullopt);
    EXPECT_EQ(to_optional_text(bytes("")).value(), std::optional<std::string>(""));
}

// One element that cannot be converted fails the whole call, so a caller gets no partial list or
// map.
TEST(RedisConversions, ListsAndMapsConvertElementWiseAndFailWhole) {
    EXPECT_EQ(to_text_list(array({bytes("a"), integer(2)})).value(), (std::vector<std::string>{"a", "2"}));
    EXPECT_TRUE(to_text_list(nil()).value().empty());
    // A lone status reply counts as a list of one, but lone bytes are refused on the next line.
    EXPECT_EQ(to_text_list(text("one")).value(), std::vector<std::string>{"one"});
    EXPECT_EQ(to_text_list(bytes("x")).error().describe(), "Parse Error: Cannot convert from bytes");
    EXPECT_EQ(to_text_list(array({bytes("a"), bytes(invalid_utf8)})).error().describe(),
              "Parse Error: Could not convert to string.");

    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // A map arrives as a flat array of alternating keys and values: f, v, g, 1 gives f=v and g=1.
    // An odd length therefore has a key without a value and is an error.
    EXPECT_EQ(to_text_map(array({bytes("f"), bytes("v"), bytes("g"), integer(1)})).value(),
              (Pairs{{"f", "v"}, {"g", "1"}}));
    EXPECT_TRUE(to_text_map(array({})).value().empty());
    EXPECT_EQ(to_text_map(array({bytes("f")})).error().describe(), "Parse Error: Cannot convert to map.");
    EXPECT_EQ(to_text_map(nil()).error().describe(), "Parse Error: Cannot convert to map.");
    // The same bad bytes give different messages as a key and as a value, which tells the two
    // apart.
    EXPECT_EQ(to_text_map(array({bytes(invalid_utf8), bytes("v")})).error().describe(),
              "Parse Error: Cannot parse key as string.");
    EXPECT_EQ(to_text_map(array({bytes("f"), bytes(invalid_utf8)})).error().describe(),
              "Parse Error: Could not convert to string.");

    EXPECT_EQ(to_count(integer(3)).value(), 3u);
    EXPECT_FALSE(to_count(integer(-1)));
    // Numbers are taken from integer replies; bytes that spell a number are not parsed.
    EXPECT_FALSE(to_integer(bytes("3")));
}

// Matching is case-sensitive, so "wrongtype" is unknown. The first word is not always enough: ERR
// becomes a Config Error for disabled cluster support, and Invalid needs Command or Argument after
// it, in either case of the first letter.
TEST(RedisConversions, ServerErrorKindFollowsTheFirstWord) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"WRONGTYPE Operation against a key holding the wrong kind of value", "Invalid Argument"},
        {"ERR no such key", "Unknown Error"},
        {"ERR This instance has cluster support disabled", "Config Error"},
        {"NOAUTH Authentication required.", "Authentication Error"},
        {"WRONGPASS invalid username-password pair", "Authentication Error"},
        {"MOVED 3999 127.0.0.1:6381", "Cluster Error"},
        {"ASK 3999 127.0.0.1:6381", "Cluster Error"},
        {"CLUSTERDOWN The cluster is down", "Cluster Error"},
        {"  Invalid command given", "Invalid Command"},
        {"Invalid Command", "Invalid Command"},
        {"Invalid argument(s)", "Invalid Argument"},
        {"Invalid Argument here", "Invalid Argument"},
        {"Invalid", "Unknown Error"},
        {"Invalid thing", "Unknown Error"},
        {"wrongtype lower case", "Unknown Error"},
        {"LOADING Redis is loading", "Unknown Error"},
    };
    for (const auto& [reply, kind] : cases) {
        const auto failure = redis_server_error(reply);
        EXPECT_EQ(failure.kind, kind) << reply;
        // The details keep the reply unchanged, including the leading blanks that the kind lookup
        // skips.
        EXPECT_EQ(failure.details, reply);
    }
    EXPECT_EQ(redis_server_error("").describe(), "Unknown Error: No response!");
}

}  // namespace
}  // namespace kestrova::db::redis_browser
