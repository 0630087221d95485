/*
 * Checks reading and deleting a Redis key through the application's redis/value route against a
 * real Redis server. Test data is written by a separate client directly to that server, so a
 * connection's safe mode cannot block the setup. The tests then change the mode, per connection or
 * as the default, and follow how the same DELETE request is answered.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/driver/redis.hpp"
#include "redis_dashboard_app.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"
#include "support/io_threads.hpp"
#include "util/uuid.hpp"

namespace kestrova::routes::db {
namespace {

using nlohmann::json;

class RedisRoutes : public test_support::DbRoutesApp {
protected:
    // A random part per test object keeps keys apart on a server that other tests and earlier runs
    // may share. The prefix needs no encoding in a query string.
    const std::string prefix = "rr-" + util::uuid_v4() + "-";

    test::HttpResponse get_value(const std::string& id, const std::string& query) {
        return app->client().get("/api/db/connections/" + id + "/redis/value?" + query);
    }
    test::HttpResponse delete_key(const std::string& id, const std::string& query) {
        return app->client().send({"DELETE", "/api/db/connections/" + id + "/redis/value?" + query, {}, std::nullopt});
    }
    // Writes straight to the test server, beside the application.
    void redis(std::vector<std::string> args) {
        // Connects anew for each command with an otherwise empty record. A failed ASSERT returns
        // from this helper but does not stop the test that called it.
        const auto& server = test::redis_server();
        settings::DatabaseConnection record;
        const std::optional<std::string> password = server.password;
        auto client = kestrova::db::driver::RedisClient::connect({record, password, {server.host, server.port}, {}});
        ASSERT_TRUE(client);
        ASSERT_TRUE((*client)->command(args));
    }
    // Changes a connection that is already saved, so one test can take the same id through several
    // modes.
    void set_safe_mode(const std::string& id, const std::string& mode) {
        auto res = app->client().send(
            test::json_request("PATCH", "/api/db/connections/" + id, json({{"safeMode", mode}}).dump()));
        ASSERT_EQ(res.status, 200u) << res.body;
    }
    json error_of(const test::HttpResponse& res) { return json::parse(res.body)["error"]; }
};

TEST_F(RedisRoutes, ReadsAKeyGivenInTheQueryAndRefusesBadQueries) {
    const std::string id = create_redis();
    redis({"RPUSH", prefix + "a b+c", "x", "y", "z"});

    // "+" is a blank; a literal plus must be percent-encoded.
    auto listed = get_value(id, "key=" + prefix + "a+b%2Bc&offset=-4&limit=2&other=1");
    ASSERT_EQ(listed.status, 200u) << listed.body;
    EXPECT_EQ(listed.body,
              nlohmann::ordered_json(
                  {{"type", "list"}, {"key", prefix + "a b+c"}, {"ttl", -1}, {"items", {"x", "y"}}, {"offset", 0}})
                  .dump());

    // In turn: no key, an empty limit, a limit that is not a number, the key given twice, and an
    // offset too large for 64 bits. The answer is plain text and not a JSON error, so error_of
    // would not work on it.
    for (const std::string query :
         {"limit=5", "key=k&limit=", "key=k&limit=ten", "key=k&key=j", "key=k&offset=99999999999999999999"}) {
        auto refused = get_value(id, query);
        EXPECT_EQ(refused.status, 400u) << query;
        EXPECT_TRUE(refused.body.starts_with("Failed to deserialize query string")) << refused.body;
    }
    auto missing = get_value(id, "key=" + prefix + "nothing");
    EXPECT_EQ(missing.status, 404u);
    // A missing key shares the wording and the 404 of a missing connection; the part after the
    // colon tells them apart.
    EXPECT_EQ(error_of(missing), "connection not found: redis key: " + prefix + "nothing");
    EXPECT_EQ(get_value("no-such-id", "key=k").status, 404u);
    EXPECT_EQ(error_of(get_value("no-such-id", "key=k")), "connection not found");

    const std::string lite = create_sqlite();
    auto other = get_value(lite, "key=k");
    EXPECT_EQ(other.status, 400u);
    EXPECT_EQ(error_of(other), "invalid input: redis/value is redis-only");
    auto other_delete = delete_key(lite, "key=k");
    EXPECT_EQ(error_of(other_delete), "invalid input: redis/value DELETE is redis-only");
}

TEST_F(RedisRoutes, DeletionFollowsTheEffectiveSafeMode) {
    const std::string id = create_redis({{"safeMode", "off"}});
    const std::string key = prefix + "gone";
    redis({"SET", key, "v"});
    // The limit belongs to reading, and a DELETE that carries it still works.
    auto deleted = delete_key(id, "key=" + key + "&limit=3");
    ASSERT_EQ(deleted.status, 200u) << deleted.body;
    EXPECT_EQ(deleted.body, nlohmann::ordered_json({{"deleted", true}, {"key", key}}).dump());
    // Deleting a key that is already gone is no error: deleted is false in the answer.
    EXPECT_EQ(delete_key(id, "key=" + key).body, nlohmann::ordered_json({{"deleted", false}, {"key", key}}).dump());
    EXPECT_EQ(delete_key(id, "").status, 400u);

    // The key is written again so that the refusal concerns a key that exists and is still there
    // for the strict mode steps.
    redis({"SET", key, "v"});
    set_safe_mode(id, "read-only");
    auto refused = delete_key(id, "key=" + key);
    EXPECT_EQ(refused.status, 403u);
    EXPECT_EQ(refused.body, R"({"error":"connection is in read-only Safe Mode; DEL is blocked"})");

    // Strict mode: the first request gets a one-time token, the repeat with it deletes.
    set_safe_mode(id, "strict");
    // A 409 is a question here, not a failure: it carries the reasons and the token needed to
    // repeat the request.
    auto asked = delete_key(id, "key=" + key);
    ASSERT_EQ(asked.status, 409u) << asked.body;
    const json question = json::parse(asked.body);
    EXPECT_EQ(question["outcome"], "requires-confirmation");
    EXPECT_EQ(question["reasons"], json({"Strict mode: writes require confirmation"}));
    const std::string token = question["confirmToken"];
    EXPECT_EQ(get_value(id, "key=" + key).status, 200u);  // still there
    auto confirmed = delete_key(id, "key=" + key + "&confirmToken=" + token);
    EXPECT_EQ(confirmed.body, nlohmann::ordered_json({{"deleted", true}, {"key", key}}).dump());
    // The token was used up by the deletion, so sending it again gives 403 and not a new question.
    auto reused = delete_key(id, "key=" + key + "&confirmToken=" + token);
    EXPECT_EQ(reused.status, 403u);
    EXPECT_EQ(error_of(reused), "invalid or expired confirmation token");

    // In this mode the deletion of a single key goes through without a token.
    set_safe_mode(id, "confirm-destructive");
    redis({"SET", key, "v"});
    EXPECT_EQ(delete_key(id, "key=" + key).status, 200u);
}

TEST_F(RedisRoutes, AConnectionWithoutItsOwnModeFollowsTheDefault) {
    const std::string id = create_redis();
    // Changes the settings of the running application, after the connection was saved without a
    // safeMode of its own. The default therefore has to be looked up at the time of the request.
    test::run_task([&]() -> Task<void> {
        auto doc = co_await app->state().settings->write();
        doc->databaseSafeModeDefault = settings::DatabaseSafeMode::read_only;
    });
    // This test never writes the key, yet the answer is 403 and not deleted: false, so the mode
    // decides before the key matters.
    EXPECT_EQ(delete_key(id, "key=" + prefix + "k").status, 403u);
}

}  // namespace
}  // namespace kestrova::routes::db
