/*
 * Runs Redis edits against a live test server and reads the result back with plain commands. An
 * edit starts as JSON, is parsed into the request type and is applied through the client. The
 * tests then check both the reported count or error and what the server holds, since an edit can
 * report 1 and still have fallen back to a default.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/redis_browser/conversions.hpp"
#include "db/redis_browser/edit.hpp"
#include "record/api.hpp"
#include "redis_fixture.hpp"
#include "routes/db/requests.hpp"
#include "util/uuid.hpp"

namespace kestrova::db::redis_browser {
namespace {

using nlohmann::ordered_json;
using test_support::must;

// GoogleTest builds a new fixture for each test, so each one gets its own client and prefix.
class RedisEdits : public testing::Test {
protected:
    std::shared_ptr<driver::RedisClient> client = test_support::connect_test_redis();
    // The random part keeps keys from colliding with those of another test or an earlier run on
    // the same server.
    const std::string prefix = "re:" + util::uuid_v4() + ":";

    // The op's outcome as the edit route records it: the count, or "<kind>: <details>".
    std::string apply(const ordered_json& pk, const ordered_json& set) {
        // Wraps the op as the only entry of "edits" and sends it through the JSON parser, so the
        // tests cover how types such as 2.0 or "60" arrive as well as what the edit does with
        // them.
        const ordered_json body = {{"edits", ordered_json::array({{{"pkValues", pk}, {"set", set}}})}};
        auto parsed = record::from_text<kestrova::routes::db::EditBody>(body.dump());
        EXPECT_TRUE(parsed);
        auto result = apply_redis_edit(*client, parsed->edits.at(0));
        return result ? std::to_string(*result) : result.error().describe();
    }
    std::string text(std::vector<std::string> args) {
        auto value = to_optional_text(must(*client, std::move(args)));
        return value && *value ? **value : "<none>";
    }
};

TEST_F(RedisEdits, StringHashAndListOpsSendOneCommandEach) {
    const std::string s = prefix + "s", h = prefix + "h", l = prefix + "l";
    // The expiry is set so that the TTL check below has something to lose.
    must(*client, {"SET", s, "old", "EX", "100"});
    EXPECT_EQ(apply({{"key", s}}, {{"value", "new"}}), "1");  // no "type": a string
    EXPECT_EQ(text({"GET", s}), "new");
    EXPECT_EQ(text({"TTL", s}), "-1");  // SET without KEEPTTL drops the expiry

    // A JSON string is stored as its bare characters, without quotes; other values are stored as
    // their JSON text.
    const std::vector<std::pair<ordered_json, std::string>> values = {
        {42, "42"}, {true, "true"}, {nullptr, "null"}, {{{"a", 1}}, R"({"a":1})"}, {"plain", "plain"}};
    for (const auto& [value, stored] : values) {
        EXPECT_EQ(apply({{"key", s}, {"type", "string"}}, {{"value", value}}), "1");
        EXPECT_EQ(text({"GET", s}), stored);
    }
    EXPECT_EQ(apply({{"key", s}, {"type", 7}}, ordered_json::object()), "1");  // a non-string type means string
    EXPECT_EQ(text({"GET", s}), "");

    // For a hash the count is the number of fields added, so overwriting f with "2" succeeds and
    // still reports 0.
    EXPECT_EQ(apply({{"key", h}, {"type", "hash"}, {"field", "f"}}, {{"value", "1"}}), "1");
    EXPECT_EQ(apply({{"key", h}, {"type", "hash"}, {"field", "f"}}, {{"value", "2"}}), "0");
    EXPECT_EQ(text({"HGET", h, "f"}), "2");
    // The key s holds a string at this point, so the server rejects the hash command.
    EXPECT_TRUE(apply({{"key", s}, {"type", "hash"}, {"field", "f"}}, {{"value", "x"}})
                    .starts_with("Invalid Argument: WRONGTYPE"));

    must(*client, {"RPUSH", l, "a", "b", "c"});
    // Negative indexes count from the end, so -1 replaces "c".
    EXPECT_EQ(apply({{"key", l}, {"type", "list"}, {"index", -1}}, {{"value", "z"}}), "1");
    EXPECT_EQ(apply({{"key", l}, {"type", "list"}, {"index", 2.0}}, {{"value", "first"}}), "1");  // index 0
    // Still "z", which shows that the float 2.0 was not taken as index 2.
    EXPECT_EQ(text({"LINDEX", l, "2"}), "z");
    EXPECT_EQ(text({"LINDEX", l, "0"}), "first");
    // The list has three items, so index 9 is out of range; setting an index neither extends a
    // list nor creates a missing one.
    EXPECT_TRUE(
        apply({{"key", l}, {"type", "list"}, {"index", 9}}, {{"value", "q"}}).starts_with("Unknown Error: ERR"));
    EXPECT_TRUE(apply({{"key", prefix + "nolist"}, {"type", "list"}, {"index", 0}}, {{"value", "q"}})
                    .starts_with("Unknown Error: ERR"));
}

TEST_F(RedisEdits, SetSortedSetAndExpiryOps) {
    const std::string set = prefix + "set", z = prefix + "z", s = prefix + "s";
    EXPECT_EQ(apply({{"key", set}, {"type", "set-add"}}, {{"value", "m"}}), "1");
    EXPECT_EQ(apply({{"key", set}, {"type", "set-add"}}, {{"value", "m"}}), "0");
    // An array is added as one member holding its JSON text, not as two members, hence the count
    // of 1.
    EXPECT_EQ(apply({{"key", set}, {"type", "set-add"}}, {{"value", ordered_json::array({"a", "b"})}}), "1");
    EXPECT_EQ(text({"SISMEMBER", set, R"(["a","b"])"}), "1");
    EXPECT_EQ(apply({{"key", set}, {"type", "set-rem"}}, {{"value", "absent"}}), "0");
    EXPECT_EQ(apply({{"key", set}, {"type", "set-rem"}}, {{"value", "m"}}), "1");

    // Only JSON numbers are used as scores. The string "2.5" and null both fall back to 0.
    const std::vector<std::pair<ordered_json, std::string>> scores = {
        {7, "7"}, {2.5, "2.5"}, {1e3, "1000"}, {"2.5", "0"}, {nullptr, "0"}};
    for (const auto& [score, stored] : scores) {
        // The count is not checked because it varies: 1 when m is first added, 0 when only its
        // score changes.
        apply({{"key", z}, {"type", "zset-add"}}, {{"value", "m"}, {"score", score}});
        EXPECT_EQ(text({"ZSCORE", z, "m"}), stored) << score.dump();
    }
    EXPECT_EQ(apply({{"key", z}, {"type", "zset-add"}}, {{"value", "m"}, {"score", 3}}), "0");
    EXPECT_EQ(apply({{"key", z}, {"type", "zset-rem"}}, {{"value", "m"}}), "1");
    EXPECT_EQ(apply({{"key", z}, {"type", "zset-rem"}}, {{"value", "m"}}), "0");

    must(*client, {"SET", s, "v"});
    // The first 26 characters are "Invalid Argument: " (18) and eight letters of the server's
    // error word; the rest is the server's own wording.
    EXPECT_EQ(apply({{"key", s}, {"type", "set-add"}}, {{"value", "m"}}).substr(0, 26), "Invalid Argument: WRONGTYP");
    EXPECT_EQ(apply({{"key", s}, {"type", "ttl"}}, {{"seconds", 60}}), "1");
    EXPECT_EQ(text({"TTL", s}), "60");
    // A negative number, a fraction, a string and 2^63, one past the largest signed 64-bit value,
    // all remove the expiry instead of setting one.
    for (const ordered_json& seconds : {ordered_json(-30), ordered_json(60.5), ordered_json("60"),
                                        ordered_json(std::uint64_t{9223372036854775808u})}) {
        // Gives the key an expiry again each round; otherwise a TTL of -1 could be left over from
        // the round before.
        must(*client, {"EXPIRE", s, "100"});
        EXPECT_EQ(apply({{"key", s}, {"type", "ttl"}}, {{"seconds", seconds}}), "1");
        EXPECT_EQ(text({"TTL", s}), "-1") << seconds.dump();
    }
    // The count is 1 even though the key does not exist, so it does not prove that an expiry was
    // set.
    EXPECT_EQ(apply({{"key", prefix + "gone"}, {"type", "ttl"}}, {{"seconds", 5}}), "1");
    // Zero seconds is a valid expiry that is due at once, so the key is deleted, unlike a negative
    // value, which keeps it.
    EXPECT_EQ(apply({{"key", s}, {"type", "ttl"}}, {{"seconds", 0}}), "1");
    EXPECT_EQ(text({"EXISTS", s}), "0");
}

// Type names match exactly, including case and blanks. A string that is not recognised is an
// error, whereas a type that is not a string at all, such as 7, means a string edit.
TEST_F(RedisEdits, UnknownTypesSendNothing) {
    const std::string key = prefix + "k";
    for (const ordered_json& type : {ordered_json("String"), ordered_json(" list"), ordered_json(""),
                                     ordered_json("json"), ordered_json("stream-add")}) {
        EXPECT_EQ(apply({{"key", key}, {"type", type}}, {{"value", "v"}}),
                  "Invalid Argument: unsupported redis edit type");
    }
    // The key was never created, so the refused edits wrote nothing to it.
    EXPECT_EQ(text({"EXISTS", key}), "0");
}

}  // namespace
}  // namespace kestrova::db::redis_browser
