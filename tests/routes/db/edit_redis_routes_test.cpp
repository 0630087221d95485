/*
 * Checks the edit route for Redis by sending ops through the application and then looking at the
 * keys with commands of its own, which go over separate connections that bypass it. The route's
 * answer is thus compared with what the server really holds. The helpers text and integer run
 * their command through redis and unwrap the reply, turning an unexpected kind of reply into a
 * value that fails the comparison.
 */
#include <gtest/gtest.h>

#include "db/driver/redis.hpp"
#include "edit_route_fixture.hpp"
#include "util/uuid.hpp"

// Grid edits of Redis keys through the edit route, against the test server.
namespace kestrova::routes::db {
namespace {

using kestrova::db::driver::RedisClient;
using kestrova::db::driver::RedisValue;
using nlohmann::json;

class EditRedisRoute : public test::EditRouteApp {
protected:
    // The test server may hold keys of other tests and runs, so a new UUID for each fixture keeps
    // them apart.
    const std::string prefix = "er-" + util::uuid_v4() + "-";

    std::string redis_connection(const std::string& safe_mode) {
        // A copy, so that the other password goes into the saved connection alone; the direct
        // commands below keep using the server's own password.
        auto acl_user = kestrova::test::redis_server();
        acl_user.password = std::string(kestrova::test::redis_acl_password);
        return server_connection("redis", acl_user, {{"safeMode", safe_mode}});
    }

    // A command straight to the test server, beside the application.
    RedisValue redis(std::vector<std::string> args) {
        const auto& server = kestrova::test::redis_server();
        settings::DatabaseConnection record;
        const std::optional<std::string> password = server.password;
        // Every command opens a connection of its own. A failed connect or command marks the test
        // as failed and returns an empty value, so the test goes on to its next check.
        auto client = RedisClient::connect({record, password, {server.host, server.port}, {}});
        EXPECT_TRUE(client);
        if (!client) return {};
        auto reply = (*client)->command(args);
        EXPECT_TRUE(reply) << (reply ? "" : reply.error().describe());
        return reply ? *reply : RedisValue{};
    }
    std::string text(std::vector<std::string> args) {
        auto reply = redis(std::move(args));
        auto* bytes = std::get_if<RedisValue::Bytes>(&reply.value);
        return bytes ? bytes->data : "(not bytes)";
    }
    std::int64_t integer(std::vector<std::string> args) {
        auto reply = redis(std::move(args));
        auto* value = std::get_if<std::int64_t>(&reply.value);
        // The number can't be mistaken for a real answer here: EXISTS gives a count, and TTL goes
        // no lower than -2.
        return value ? *value : -999;
    }

    static json op(json pk_values, json set = json::object()) {
        return {{"kind", "update"}, {"pkValues", std::move(pk_values)}, {"set", std::move(set)}};
    }
};

// The key comes from pkValues and not from the table name in the path, which is just k here. In
// the second half the insert is the second op, yet the whole request is refused, both as a preview
// and as a run.
TEST_F(EditRedisRoute, PreviewShowsThePlanAndInsertsAreRefused) {
    const auto id = redis_connection("off");
    const json set_key = {{"edits", {op({{"key", prefix + "greeting"}}, {{"value", "hi"}})}}};
    auto preview = edit(id, "k", set_key, "?preview=true");
    ASSERT_EQ(preview.status, 200u) << preview.text;
    EXPECT_EQ(preview.body["preview"]["statements"][0]["sql"], "SET " + prefix + "greeting \"hi\"");
    EXPECT_EQ(integer({"EXISTS", prefix + "greeting"}), 0);  // a preview runs nothing

    for (const auto* query : {"?preview=true", ""}) {
        auto insert = edit(id, "k", {{"edits", {op({{"key", prefix + "greeting"}}), {{"kind", "insert"}}}}}, query);
        EXPECT_EQ(insert.status, 400u) << query;
        EXPECT_EQ(insert.body, json({{"error", "invalid input: insert/delete via DataGrid not supported on Redis"}}));
    }
    EXPECT_EQ(integer({"EXISTS", prefix + "greeting"}), 0);
}

// Every op runs in order; one that fails keeps its failure in its outcome
// while the ones after it still run.
TEST_F(EditRedisRoute, OpsRunOneByOneAndFailuresStayInTheirOutcome) {
    const auto id = redis_connection("off");
    redis({"HSET", prefix + "h", "f", "old"});
    redis({"RPUSH", prefix + "l", "a", "b"});
    redis({"SET", prefix + "n", "1"});
    // The seeded keys decide several outcomes. Index -1 is the last element, so the list a, b
    // becomes a, z; the key n holds a string, so set-add on it fails with WRONGTYPE. The ttl op
    // needs the key s that the first op creates, so it depends on the order.
    const json body = {
        {"edits",
         {
             op({{"key", prefix + "s"}}, {{"value", "hello"}}),
             op({{"key", prefix + "h"}, {"type", "hash"}, {"field", "f"}}, {{"value", "new"}}),
             op({{"key", prefix + "h"}, {"type", "hash"}, {"field", "g"}}, {{"value", 7}}),
             op({{"key", prefix + "l"}, {"type", "list"}, {"index", -1}}, {{"value", "z"}}),
             op({{"key", prefix + "missing"}, {"type", "list"}, {"index", 0}}, {{"value", "z"}}),
             op({{"key", prefix + "j"}, {"type", "json"}}, {{"value", 1}}),
             op({{"key", prefix + "n"}, {"type", "set-add"}}, {{"value", "m"}}),
             op({{"key", prefix + "z"}, {"type", "zset-add"}}, {{"value", "m"}, {"score", 2.5}}),
             op({{"key", prefix + "s"}, {"type", "ttl"}}, {{"seconds", 100}}),
         }},
    };
    auto res = edit(id, "k", body);
    ASSERT_EQ(res.status, 200u) << res.text;
    EXPECT_EQ(res.body["outcome"], "ok");
    EXPECT_EQ(res.body["safeMode"], "off");
    const auto& result = res.body["result"];
    EXPECT_EQ(result["strategy"], "redis-type");

    // Index, rowsAffected and the error text (null on success) of each outcome.
    const std::vector<std::pair<int, json>> expected = {
        {1, nullptr},
        {0, nullptr},  // HSET of an existing field adds none
        {1, nullptr},
        {1, nullptr},
        {0, "Unknown Error: ERR no such key"},
        {0, "Invalid Argument: unsupported redis edit type"},
        {0, "Invalid Argument: WRONGTYPE Operation against a key holding the wrong kind of value"},
        {1, nullptr},
        {1, nullptr},
    };
    ASSERT_EQ(result["outcomes"].size(), expected.size()) << res.text;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& outcome = result["outcomes"][i];
        EXPECT_EQ(outcome["index"], i);
        EXPECT_EQ(outcome["rowsAffected"], expected[i].first) << i;
        EXPECT_EQ(outcome["error"], expected[i].second) << i;
    }
    // The sum is 1 + 0 + 1 + 1 + 0 + 0 + 0 + 1 + 1; the field f did change, but it isn't counted
    // because HSET added no field.
    EXPECT_EQ(result["totalRowsAffected"], 5);

    EXPECT_EQ(text({"GET", prefix + "s"}), "hello");
    EXPECT_EQ(text({"HGET", prefix + "h", "f"}), "new");
    EXPECT_EQ(text({"HGET", prefix + "h", "g"}), "7");
    EXPECT_EQ(text({"LINDEX", prefix + "l", "1"}), "z");
    EXPECT_EQ(text({"ZSCORE", prefix + "z", "m"}), "2.5");
    const auto ttl = integer({"TTL", prefix + "s"});
    // A value above 0 rules out -1 for no expiry and -2 for a missing key. The upper bound is
    // loose because time passes between the edit and this check.
    EXPECT_GT(ttl, 0);
    EXPECT_LE(ttl, 100);
    EXPECT_EQ(integer({"EXISTS", prefix + "missing"}), 0);
    // The prefix is never used again, so keys left behind would pile up on the server.
    redis({"DEL", prefix + "s", prefix + "h", prefix + "l", prefix + "n", prefix + "z"});
}

TEST_F(EditRedisRoute, ReadOnlyConnectionsWriteNothing) {
    const auto id = redis_connection("read-only");
    auto res = edit(id, "k", {{"edits", {op({{"key", prefix + "ro"}}, {{"value", "x"}})}}});
    EXPECT_EQ(res.status, 403u) << res.text;
    EXPECT_EQ(res.body["outcome"], "rejected");
    EXPECT_EQ(integer({"EXISTS", prefix + "ro"}), 0);
}

}  // namespace
}  // namespace kestrova::routes::db
