/*
 * Exercises the Redis value reader from window arithmetic to the exact bytes of its JSON answers,
 * along with key deletion. Tests mostly write keys to the shared test server with `must` and read
 * them back, either parsed through the fixture's `read` or as raw text from `read_value` where the
 * bytes matter. Error replies and module types that the test server is not asked for are scripted
 * in a fake server that speaks the same protocol. Keys carry a random prefix, so tests can share
 * one server without meeting each other's data.
 */
#include <gtest/gtest.h>
#include <malloc.h>
#include <nlohmann/json.hpp>

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's count of the bytes allocated and not yet freed.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "db/redis_browser/value_reader.hpp"
#include "redis_fixture.hpp"
#include "support/fake_resp_server.hpp"
#include "util/uuid.hpp"

namespace kestrova::db::redis_browser {
namespace {

using nlohmann::ordered_json;
using test_support::must;
using namespace std::string_literals;

// A new fixture object is built for each test, so each gets its own connection and its own prefix.
// That is why two tests can both use a key ending in "s" and never see the other's value.
class RedisValueReader : public testing::Test {
protected:
    std::shared_ptr<driver::RedisClient> client = test_support::connect_test_redis();
    const std::string prefix = "rb:" + util::uuid_v4() + ":";

    // Passes an error through unchanged, so a test can look at its display text and HTTP status.
    // The ordered JSON type keeps members as they were written, which the check of the member
    // order depends on.
    std::expected<ordered_json, DbError> read(const std::string& key, Window window = {}) {
        auto text = read_value(*client, key, window);
        if (!text) return std::unexpected(std::move(text.error()));
        return ordered_json::parse(*text);
    }
};

// Bytes the process holds in its heap now.
std::size_t live_heap_bytes() {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer replaces the allocator, so glibc's own statistics would not see these
    // allocations.
    return __sanitizer_get_current_allocated_bytes();
#else
    // Large blocks are mapped separately and counted in hblkhd, not in uordblks, so a big reply
    // could be missed without the sum of both.
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

TEST(RedisWindow, LimitIsClampedAndNegativeOffsetIsZero) {
    struct Case {
        std::optional<std::int64_t> limit, offset;
        std::int64_t want_offset, want_limit;
    };
    // A missing limit becomes 1000, 0 and -5 rise to 1, and 100000 falls to 5000, while 5000
    // itself passes. An offset of -10 becomes 0, and 3 and 7 stay as they are.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, 0, 1000}, {0, -10, 0, 1}, {-5, 3, 3, 1}, {100000, 7, 7, 5000}, {5000, 0, 0, 5000},
    };
    for (const auto& c : cases) {
        const auto window = effective_window(c.limit, c.offset);
        EXPECT_EQ(window.offset, c.want_offset);
        EXPECT_EQ(window.limit, c.want_limit);
    }
}

TEST_F(RedisValueReader, EachTypeAnswersItsBodyAfterTypeKeyAndTtl) {
    const std::string s = prefix + "s", h = prefix + "h", z = prefix + "z", x = prefix + "x";
    // The only key here with an expiry; the others must report a ttl of -1, which is how Redis
    // says that a key does not expire.
    must(*client, {"SET", s, "hello", "EX", "100"});
    must(*client, {"HSET", h, "f1", "v1", "f2", "v2"});
    must(*client, {"ZADD", z, "1", "m"});
    must(*client, {"XADD", x, "*", "a", "1"});

    auto string_value = read(s);
    ASSERT_TRUE(string_value) << string_value.error().display();
    EXPECT_EQ((*string_value)["type"], "string");
    EXPECT_EQ((*string_value)["key"], s);
    // The server is already counting down from 100, so an exact comparison would depend on timing.
    // Ten seconds of slack are allowed.
    EXPECT_GT((*string_value)["ttl"].get<std::int64_t>(), 90);
    EXPECT_EQ((*string_value)["value"], "hello");
    // Collects the names in the order they stand in the answer, because looking members up by name
    // would not notice a changed order.
    std::vector<std::string> keys;
    for (auto& [name, _] : string_value->items()) keys.push_back(name);
    EXPECT_EQ(keys, (std::vector<std::string>{"type", "key", "ttl", "value"}));

    auto hash = read(h).value();
    EXPECT_EQ(hash["ttl"], -1);
    EXPECT_EQ(hash["entries"], ordered_json({{"f1", "v1"}, {"f2", "v2"}}));

    // The window is offset 4, limit 10. The key holds one member, yet the answer has an empty
    // array and a note, and the offset is echoed. Comparing dumps makes the member order count
    // too.
    auto zset = read(z, {4, 10}).value();
    EXPECT_EQ(zset.dump(), ordered_json({{"type", "zset"},
                                         {"key", z},
                                         {"ttl", -1},
                                         {"members", ordered_json::array()},
                                         {"offset", 4},
                                         {"note", "zset members fetch deferred"}})
                               .dump());
    // One entry was added above, so the empty array shows that entries are not fetched, not that
    // the stream is empty.
    auto stream = read(x).value();
    EXPECT_EQ(stream["entries"], ordered_json::array());
    EXPECT_EQ(stream["note"], "stream entries fetch deferred");
}

TEST_F(RedisValueReader, ListsAreWindowedOnTheServerAndSetsInMemory) {
    const std::string list = prefix + "l", set = prefix + "set";
    std::vector<std::string> push{"RPUSH", list};
    for (int i = 0; i < 3000; ++i) push.push_back("e" + std::to_string(i));
    must(*client, push);
    std::vector<std::string> add{"SADD", set};
    for (int i = 0; i < 10; ++i) add.push_back("m" + std::to_string(i));
    must(*client, add);

    // With neither value given the window is offset 0, limit 1000, so 3000 elements are cut to the
    // first 1000.
    auto whole = read(list, effective_window(std::nullopt, std::nullopt)).value();
    EXPECT_EQ(whole["items"].size(), 1000u);
    EXPECT_EQ(whole["items"][0], "e0");
    EXPECT_EQ(whole["offset"], 0);
    // Offset 2998 with limit 5 asks for elements up to 3002, but the list ends at e2999, so two
    // come back. An offset beyond the end, as in the next check, is an empty array and no error.
    auto window = read(list, {2998, 5}).value();
    EXPECT_EQ(window["items"], ordered_json({"e2998", "e2999"}));
    EXPECT_EQ(read(list, {5000, 10}).value()["items"], ordered_json::array());
    // An offset at the top of the range must not overflow the stop index.
    EXPECT_EQ(read(list, {std::numeric_limits<std::int64_t>::max(), 5000}).value()["items"], ordered_json::array());

    // Ten members less an offset of 8 leave two, although the limit is 5. Only their number is
    // checked, since a Redis set promises no order. The total counts the whole set, not the
    // window.
    auto tail = read(set, {8, 5}).value();
    EXPECT_EQ(tail["members"].size(), 2u);
    EXPECT_EQ(tail["offset"], 8);
    EXPECT_EQ(tail["total"], 10);
    // An offset equal to the size is the first one with nothing left, and the total must still be
    // 10.
    auto past = read(set, {10, 5}).value();
    EXPECT_TRUE(past["members"].empty());
    EXPECT_EQ(past["total"], 10);
}

TEST_F(RedisValueReader, MissingKeysWrongBytesAndOtherTypesFailWithTheirTexts) {
    const std::string missing = prefix + "missing", raw = prefix + "raw", rawhash = prefix + "rawhash";
    // The bytes FF, FE and C0 cannot occur in valid UTF-8. In a value or a hash field's value they
    // make the read fail, and the error names the command whose reply could not be converted: GET
    // here, HGETALL for the hash.
    must(*client, {"SET", raw, std::string("\xFF\xFE", 2)});
    must(*client, {"HSET", rawhash, "f", std::string("\xC0", 1)});

    auto none = read(missing);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().display(), "connection not found: redis key: " + missing);
    EXPECT_EQ(none.error().http_status(), 404);
    auto bad = read(raw);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "driver error: redis GET: Parse Error: Could not convert to string.");
    EXPECT_EQ(read(rawhash).error().display(),
              "driver error: redis HGETALL: Parse Error: Could not convert to string.");
}

// Compares raw text instead of parsed JSON, so escaping, spacing and member order must match the
// JSON library's output byte for byte.
TEST_F(RedisValueReader, TheAnswerIsTheJsonOfItsValues) {
    // Mixes characters with short escapes, control characters, DEL, and UTF-8 sequences of two,
    // three and four bytes. The blank after \x07 is needed: a hex escape takes every hex digit
    // that follows, so it would swallow the "de" of "del".
    const std::string text = "quote \" back \\ tab \t nl \n cr \r bell \x07 del \x7f \u00e9\u6f22 \U0001F600";
    const std::string s = prefix + "s", h = prefix + "h", l = prefix + "l", e = prefix + "e";
    must(*client, {"SET", s, text});
    must(*client, {"HSET", h, text, text, "b", ""});
    must(*client, {"RPUSH", l, text, "", "x"});
    must(*client, {"SET", e, ""});
    // An indent of -1 gives compact output and false leaves non-ASCII characters unescaped. The
    // replace handler writes U+FFFD for invalid bytes, where the default would throw.
    auto dump = [](const ordered_json& value) {
        return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    };
    struct Case {
        std::string key;
        ordered_json expected;
    };
    // In the library's initializer lists, a list made up only of pairs that begin with a string
    // becomes an object. So the hash entries form an object, while the three list items form an
    // array.
    const std::vector<Case> cases = {
        {s, {{"type", "string"}, {"key", s}, {"ttl", -1}, {"value", text}}},
        {h, {{"type", "hash"}, {"key", h}, {"ttl", -1}, {"entries", {{text, text}, {"b", ""}}}}},
        {l, {{"type", "list"}, {"key", l}, {"ttl", -1}, {"items", {text, "", "x"}}, {"offset", 0}}},
        {e, {{"type", "string"}, {"key", e}, {"ttl", -1}, {"value", ""}}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_value(*client, c.key, {}).value(), dump(c.expected)) << c.key;
    // A key that is not UTF-8 is shown with replacement characters, as every answer shows such texts.
    const std::string odd = prefix + std::string("\xff", 1);
    must(*client, {"SET", odd, "v"});
    EXPECT_EQ(read_value(*client, odd, {}).value(),
              dump({{"type", "string"}, {"key", odd}, {"ttl", -1}, {"value", "v"}}));
}

TEST_F(RedisValueReader, ALargeValueLeavesNoCopyBehind) {
    const std::string key = prefix + "big";
    const std::size_t size = std::size_t{32} << 20;
    must(*client, {"SET", key, std::string(size, 'v')});
    // Taken after the SET, so that whatever the client still holds from sending the value belongs
    // to the baseline and is not blamed on the read.
    const std::size_t before = live_heap_bytes();
    {
        auto text = read_value(*client, key, {});
        ASSERT_TRUE(text) << text.error().display();
        // The literal is the answer with an empty key and value, 46 characters long. Adding both
        // lengths gives the exact size only because neither the key nor the run of 'v' needs
        // escaping.
        EXPECT_EQ(text->size(), size + R"({"type":"string","key":"","ttl":-1,"value":""})"s.size() + key.size());
    }
    // Neither the client nor the reader keeps the reply once the answer is gone.
    const std::size_t after = live_heap_bytes();
    // The sizes are unsigned, so a heap that shrank is counted as 0 instead of wrapping to a huge
    // number. The bound is 8 MiB: one kept copy of the 32 MiB value exceeds it, small unrelated
    // allocations do not.
    EXPECT_LT(after > before ? after - before : 0, size / 4);
}

TEST_F(RedisValueReader, KeysAreBinarySafeAndDeletionReportsWhetherOneWentAway) {
    // The length 12 is needed because the string would otherwise end at the NUL: six characters,
    // the NUL, three more and CR LF. CR LF also ends lines in the Redis protocol, so the key must
    // travel with its length.
    const std::string key = prefix + std::string("sp ace\0nul\r\n", 12);
    must(*client, {"SET", key, "v"});
    EXPECT_EQ(read(key).value()["value"], "v");
    // The first call removes the key and answers true; the second finds nothing, which is false
    // and not an error.
    EXPECT_EQ(delete_key(*client, key).value(), true);
    EXPECT_EQ(delete_key(*client, key).value(), false);
}

TEST(RedisValueReaderErrors, ServerErrorsCarryTheCommandAndKind) {
    const auto& server = test::redis_server();
    // Connecting without the password succeeds; the refusal comes with the first command, which
    // the expected text shows to be TYPE.
    auto anonymous = test_support::connect_redis(server.host, server.port, std::nullopt);
    ASSERT_TRUE(anonymous);
    auto refused = read_value(*anonymous, "k", {});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().display().starts_with("driver error: redis TYPE: Authentication Error: NOAUTH"))
        << refused.error().display();
}

TEST(RedisValueReaderErrors, ModuleTypesAndOddRepliesFromAStandIn) {
    struct Case {
        std::map<std::string, std::string> replies;
        std::string answer;  // the JSON answer or "!" and the error display
    };
    // Replies are raw protocol lines by command name. Cases that fail at TYPE script nothing more.
    // The last one answers TTL with a simple string where an integer is needed, so the error names
    // TTL and not TYPE.
    const std::vector<Case> cases = {
        {{{"TYPE", "+ReJSON-RL\r\n"}, {"TTL", ":-1\r\n"}},
         R"({"type":"json","key":"k","ttl":-1,"value":null,"note":"RedisJSON read deferred"})"},
        {{{"TYPE", "+MBbloom--\r\n"}, {"TTL", ":5\r\n"}}, "!driver error: unsupported redis type: MBbloom--"},
        {{{"TYPE", "-\r\n"}}, "!driver error: redis TYPE: Unknown Error: No response!"},
        {{{"TYPE", "-MOVED 12 10.0.0.1:6379\r\n"}}, "!driver error: redis TYPE: Cluster Error: MOVED 12 10.0.0.1:6379"},
        {{{"TYPE", "+string\r\n"}, {"TTL", "+soon\r\n"}}, "!driver error: redis TTL: Parse Error: "},
    };
    for (const auto& c : cases) {
        // Declared before the client, so the client is released first, while its server still
        // exists.
        test::FakeRespServer fake(c.replies);
        auto client = test_support::connect_redis("127.0.0.1", fake.port(), std::nullopt);
        ASSERT_TRUE(client);
        auto value = read_value(*client, "k", {});
        // Folds both outcomes into one string. A JSON answer starts with a brace, so the "!"
        // cannot be confused with one. Comparing only the start lets the last case leave out the
        // wording of the parse error.
        const std::string got = value ? *value : "!" + value.error().display();
        EXPECT_TRUE(got.starts_with(c.answer)) << got;
    }
}

}  // namespace
}  // namespace kestrova::db::redis_browser
