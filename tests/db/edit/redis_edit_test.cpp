/*
 * Checks how edits on Redis keys become commands and how a batch of them is run. redis_preview
 * gets ops parsed from JSON by ops_of and returns command text or a refusal. apply_redis_edits
 * gets the same kind of ops with a callback that stands in for the server, so no Redis is needed
 * here.
 */
#include "db/edit/redis_edit.hpp"

#include "db/edit_op.hpp"
#include "edit_test_support.hpp"

namespace kestrova::db::edit {
namespace {

using nlohmann::json;

// Leaves out "kind", which the code under test takes as a change to an existing key. The empty
// default for set serves rows that test a missing value.
json op(json pk, json set = json::object()) { return {{"pkValues", std::move(pk)}, {"set", std::move(set)}}; }

TEST(RedisEditPreview, EachTypeBecomesItsCommand) {
    // Values are written as JSON, so strings keep their quotes and a missing value becomes null. A
    // type that is not a string counts as absent and gives SET. A score that is not a number
    // becomes 0, as with "9", and 1e20 is written out in full digits. For ttl only a whole number
    // from 0 up gives EXPIRE; -1, 1.5, "60" and a missing value all give PERSIST.
    const std::vector<std::pair<json, std::string>> cases = {
        {op({{"key", "k"}}), "SET k null"},
        {op({{"key", "k"}, {"type", 5}}, {{"value", {{"a", 1}}}}), R"(SET k {"a":1})"},
        {op({{"key", "h"}, {"type", "hash"}, {"field", "f"}}, {{"value", "v"}}), R"(HSET h f "v")"},
        {op({{"key", "l"}, {"type", "list"}, {"index", -1}}, {{"value", 2}}), "LSET l -1 2"},
        {op({{"key", "s"}, {"type", "set-add"}}, {{"value", "m"}}), R"(SADD s "m")"},
        {op({{"key", "s"}, {"type", "set-rem"}}, {{"value", "m"}}), R"(SREM s "m")"},
        {op({{"key", "z"}, {"type", "zset-add"}}, {{"value", "m"}}), R"(ZADD z 0 "m")"},
        {op({{"key", "z"}, {"type", "zset-add"}}, {{"value", "m"}, {"score", 2.5}}), R"(ZADD z 2.5 "m")"},
        {op({{"key", "z"}, {"type", "zset-add"}}, {{"value", "m"}, {"score", 3}}), R"(ZADD z 3 "m")"},
        {op({{"key", "z"}, {"type", "zset-add"}}, {{"value", "m"}, {"score", 1e20}}),
         R"(ZADD z 100000000000000000000 "m")"},
        {op({{"key", "z"}, {"type", "zset-add"}}, {{"score", "9"}}), "ZADD z 0 null"},
        {op({{"key", "z"}, {"type", "zset-rem"}}, {{"value", "m"}}), R"(ZREM z "m")"},
        {op({{"key", "t"}, {"type", "ttl"}}, {{"seconds", 0}}), "EXPIRE t 0"},
        {op({{"key", "t"}, {"type", "ttl"}}, {{"seconds", 90}}), "EXPIRE t 90"},
        {op({{"key", "t"}, {"type", "ttl"}}, {{"seconds", -1}}), "PERSIST t"},
        {op({{"key", "t"}, {"type", "ttl"}}, {{"seconds", 1.5}}), "PERSIST t"},
        {op({{"key", "t"}, {"type", "ttl"}}, {{"seconds", "60"}}), "PERSIST t"},
        {op({{"key", "t"}, {"type", "ttl"}}), "PERSIST t"},
        {op({{"key", "j"}, {"type", "json"}}, {{"value", {1}}}), "JSON.SET j $ [1]"},
        {op({{"key", "j"}, {"type", "json"}, {"path", "$.a"}}, {{"value", true}}), "JSON.SET j $.a true"},
        {op({{"key", "x"}, {"type", "stream-add"}}, {{"value", "e"}}), R"(XADD x * value "e")"},
    };
    for (const auto& [edit, command] : cases) {
        auto planned = redis_preview(test::ops_of(json::array({edit})));
        ASSERT_TRUE(planned) << edit << ": " << planned.error().display();
        ASSERT_EQ(planned->size(), 1u);
        EXPECT_EQ(planned->at(0).sql, command) << edit;
        // The values are already part of the command text, so nothing is left to bind.
        EXPECT_TRUE(planned->at(0).params.empty());
    }
}

TEST(RedisEditPreview, RefusalsNameTheMissingPart) {
    // A list index must be a JSON integer that fits a signed 64-bit number: 1.0 is a float, and
    // 18446744073709551615 is 2^64 - 1, so both count as missing. Type names are case-sensitive,
    // and an empty type is refused, not treated as absent. In the first row one delete refuses the
    // batch although the op before it is valid.
    const std::vector<std::pair<json, std::string>> cases = {
        {json::array({op({{"key", "k"}}), {{"kind", "delete"}}}), "insert/delete via DataGrid not supported on Redis"},
        {json::array({op({{"key", 1}})}), "redis edit: pkValues.key required"},
        {json::array({op({{"key", "h"}, {"type", "hash"}})}), "hash edit: field required"},
        {json::array({op({{"key", "l"}, {"type", "list"}, {"index", 1.0}})}), "list edit: index required"},
        {json::array({op({{"key", "l"}, {"type", "list"}, {"index", 18446744073709551615ull}})}),
         "list edit: index required"},
        {json::array({op({{"key", "k"}, {"type", ""}})}), "unsupported redis edit type: "},
        {json::array({op({{"key", "k"}, {"type", "Hash"}})}), "unsupported redis edit type: Hash"},
    };
    for (const auto& [edits, message] : cases) {
        auto planned = redis_preview(test::ops_of(edits));
        ASSERT_FALSE(planned) << edits;
        EXPECT_EQ(planned.error().display(), "invalid input: " + message);
    }
}

TEST(RedisEditApply, EveryOpRunsAndFailuresStayInTheirOutcome) {
    std::vector<std::string> ran;
    // Records each key it is called with and fails only for "bad", which lets the test see both
    // the order of the calls and whether a failure stops them.
    auto runner = [&](const EditOp& op) -> std::expected<std::uint64_t, driver::RedisFailure> {
        const std::string key = op.pkValues.find("key")->second.get().get<std::string>();
        ran.push_back(key);
        if (key == "bad")
            return std::unexpected(driver::RedisFailure{"Invalid Argument", "unsupported redis edit type"});
        return 2;
    };
    auto result = apply_redis_edits(test::ops_of({op({{"key", "a"}}), op({{"key", "bad"}}), op({{"key", "c"}})}),
                                    runner);
    ASSERT_TRUE(result);
    // "c" still runs after "bad" failed. The failed op counts 0 rows, so the total is 2 + 0 + 2 =
    // 4.
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "bad", "c"}));
    EXPECT_EQ(record::to_json_text(*result),
              R"({"strategy":"redis-type","outcomes":[{"index":0,"rowsAffected":2,"error":null},)"
              R"({"index":1,"rowsAffected":0,"error":"Invalid Argument: unsupported redis edit type"},)"
              R"({"index":2,"rowsAffected":2,"error":null}],"totalRowsAffected":4})");

    // An unsupported kind is found before anything runs: the valid op "a" comes first in the
    // batch, yet the runner is never called.
    ran.clear();
    auto refused = apply_redis_edits(test::ops_of({op({{"key", "a"}}), {{"kind", "insert"}}}), runner);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(ran.empty());
}

}  // namespace
}  // namespace kestrova::db::edit
