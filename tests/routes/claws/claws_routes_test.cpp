/*
 * Drives the claw routes end to end: creating, starting, triggering, stopping, updating and
 * deleting claws, and refusing bad input. Each test builds its own ClawApp, sends requests and
 * checks the status and body, looking into the saved settings or the claw manager where the answer
 * alone does not show the effect. Much depends on the claw's stage: a defined claw has no runtime
 * until its first start, and after a stop the runtime remains but refuses work. Several
 * expectations therefore repeat one request at different stages and want a different answer each
 * time.
 */
#include <gtest/gtest.h>

#include "claw_app.hpp"

namespace kestrova::test {
namespace {

TEST(ClawRoutes, CreateStartTriggerStopDelete) {
    ClawApp h;
    EXPECT_EQ(h.app->client().get("/api/claws").body, "[]");
    // Three kinds of text are told apart here: the name keeps its outer spaces, an empty skill is
    // dropped from the definition, and an empty description is stored as "".
    auto created = h.post("/api/claws", R"({"name":" Night ","agentId":"fake","projectId":"p1","skill":"",)"
                                        R"("description":"","telegramBotToken":"secret-token"})");
    ASSERT_EQ(created.status, 201u) << created.body;
    // The token must reach the saved settings but not the answer; both halves are checked, here
    // and against saved() below.
    EXPECT_EQ(created.body.find("secret-token"), std::string::npos);
    auto definition = Json::parse(created.body);
    std::string id = definition["id"];
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(definition["name"], " Night ");
    EXPECT_FALSE(definition.contains("skill"));
    EXPECT_EQ(definition["description"], "");
    EXPECT_EQ(definition["schedules"], Json::array());
    ASSERT_EQ(h.app->saved()->claws.size(), 1u);
    EXPECT_EQ(h.app->saved()->claws[0].telegramBotToken, "secret-token");

    auto listed = Json::parse(h.app->client().get("/api/claws").body);
    EXPECT_TRUE(listed[0]["runtime"].is_null());
    // Comparing the raw text pins the key order and shows that the listing embeds the very
    // definition that create answered.
    EXPECT_EQ(h.app->client().get("/api/claws").body, R"([{"definition":)" + created.body + R"(,"runtime":null}])");
    // The definition exists, but without a first start there is no runtime, so status and trigger
    // both answer as if the claw were unknown.
    EXPECT_EQ(h.app->client().get("/api/claws/" + id + "/status").body, "Claw not found or not started");
    EXPECT_EQ(h.post("/api/claws/" + id + "/trigger", R"({"payload":"x"})").body, "Claw not found");

    EXPECT_EQ(h.post("/api/claws/" + id + "/start").status, 200u);
    auto again = h.post("/api/claws/" + id + "/start");
    EXPECT_EQ(again.status, 409u);
    EXPECT_EQ(again.body, "Claw is already running");
    auto answer = h.post("/api/claws/" + id + "/trigger", R"({"payload":"hello"})");
    ASSERT_EQ(answer.status, 200u) << answer.body;
    auto result = Json::parse(answer.body);
    EXPECT_EQ(result["response"], "echo:hello");
    EXPECT_EQ(result["success"], true);
    EXPECT_EQ(result["source"], "api");
    // Json is the ordered kind, so walking the object gives the keys in the order they were sent
    // and the comparison checks that order too.
    std::vector<std::string> keys;
    for (auto it = result.begin(); it != result.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"requestId", "success", "response", "durationMs", "source"}));
    auto status = Json::parse(h.app->client().get("/api/claws/" + id + "/status").body);
    EXPECT_EQ(status["definitionId"], id);
    EXPECT_EQ(status["connectionId"], "claw:" + id);
    EXPECT_EQ(h.app->client().get("/api/claws/" + id + "/queue").body, "[]");

    EXPECT_EQ(h.post("/api/claws/" + id + "/stop").status, 200u);
    // The runtime outlives the stop, so this is a 409 for a claw that is not running, unlike the
    // "Claw not found" seen before the first start.
    auto stopped = h.post("/api/claws/" + id + "/trigger", R"({"payload":"x"})");
    EXPECT_EQ(stopped.status, 409u);
    EXPECT_EQ(stopped.body, "Claw is not running");
    EXPECT_EQ(Json::parse(h.app->client().get("/api/claws").body)[0]["runtime"]["status"], "stopped");

    auto removed = h.app->client().send(HttpRequest{"DELETE", "/api/claws/" + id, {}, std::nullopt});
    EXPECT_EQ(removed.status, 204u);
    EXPECT_TRUE(h.app->saved()->claws.empty());
}

// The schedule is disabled and can still be triggered by hand. Of its three prompts the blank one
// is skipped, so " hang on " and "x" make the count 2. With its spaces and extra word, " hang on "
// is not the agent's "hang" prompt, so it gets an answer.
TEST(ClawRoutes, TriggerScheduleQueuesItsNonBlankPrompts) {
    ClawApp h;
    auto created = h.post("/api/claws",
                          R"({"name":"n","agentId":"fake","projectId":"p1","schedules":[)"
                          R"({"id":"s1","label":"","cron":"0 0 1 1 1 *","prompts":[" hang on ","  ","x"],)"
                          R"("enabled":false,"createdAt":"t"}]})");
    ASSERT_EQ(created.status, 201u) << created.body;
    std::string id = Json::parse(created.body)["id"];
    std::string target = "/api/claws/" + id + "/trigger-schedule/s1";
    // Triggering a schedule of a claw without a runtime gives 500, where the plain trigger route
    // gives 404 with the same text.
    auto before = h.post(target);
    EXPECT_EQ(before.status, 500u);
    EXPECT_EQ(before.body, "Claw not found");
    // The claw is still not started, yet the answer names the schedule, so the schedule is looked
    // up before the runtime.
    EXPECT_EQ(h.post("/api/claws/" + id + "/trigger-schedule/s2").body, "Schedule not found");
    ASSERT_EQ(h.post("/api/claws/" + id + "/start").status, 200u);
    auto triggered = h.post(target);
    EXPECT_EQ(triggered.status, 200u);
    EXPECT_EQ(triggered.body, R"({"triggered":2})");
    // The requests are answered into the history, with the schedule as source.
    auto folder = h.project.path() / ".claw" / "history" / "n";
    // The trigger answers before the prompts are done, so the folder is polled. While it does not
    // exist yet, the error code overload yields an end iterator and a distance of 0, which simply
    // means another try.
    EXPECT_TRUE(eventually([&] {
        std::error_code ec;
        return std::distance(std::filesystem::directory_iterator(folder, ec), {}) == 2;
    }));
    h.post("/api/claws/" + id + "/stop");
    auto stopped = h.post(target);
    EXPECT_EQ(stopped.status, 409u);
    EXPECT_EQ(stopped.body, "Claw is not running");
}

// An update changes the keys that are sent and leaves the others. The test goes on to check that a
// running claw's cron jobs are rebuilt on each change and in which order bad updates are refused.
TEST(ClawRoutes, UpdateMergesKeyByKeyAndRebuildsJobs) {
    ClawApp h;
    auto created = h.post("/api/claws",
                          R"({"name":"n","agentId":"fake","projectId":"p1","skill":"review",)"
                          R"("description":"d","telegramBotToken":"tok","schedules":[)"
                          R"({"id":"s1","label":"a","cron":"0 9 * * *","prompts":["x"],"createdAt":"t"}]})");
    ASSERT_EQ(created.status, 201u);
    std::string id = Json::parse(created.body)["id"];
    auto put = [&](const std::string& target, const std::string& body) {
        return h.app->client().send(json_request("PUT", target, body));
    };
    // An empty skill removes the key while an empty description is kept as "", and the id in the
    // body has no effect. The token and the schedules are not sent, so they stay: the job count
    // after the start below relies on that.
    auto updated = put("/api/claws/" + id, R"({"skill":"","description":"","name":"renamed","id":"ignored"})");
    ASSERT_EQ(updated.status, 200u) << updated.body;
    auto view = Json::parse(updated.body);
    EXPECT_EQ(view["id"], id);
    EXPECT_EQ(view["name"], "renamed");
    EXPECT_FALSE(view.contains("skill"));
    EXPECT_EQ(view["description"], "");
    EXPECT_FALSE(view.contains("telegramBotToken"));
    EXPECT_EQ(h.app->saved()->claws[0].telegramBotToken, "tok");  // kept, never shown

    // A running claw's jobs follow its schedules.
    ASSERT_EQ(h.post("/api/claws/" + id + "/start").status, 200u);
    // The schedule came without an "enabled" key and still gets a job, so a missing key counts as
    // enabled.
    EXPECT_EQ(h.app->state().claw_manager->cron_job_ids(id).size(), 1u);
    // The body replaces the whole schedule, id included: s1 becomes s9. Being disabled, it loses
    // its job although the claw keeps running.
    auto off = put(
        "/api/claws/" + id + "/schedules/s1",
        R"({"id":"s9","label":"a","cron":"0 0 9 * * MON-FRI","prompts":["y"],"enabled":false,"createdAt":"t"})");
    ASSERT_EQ(off.status, 200u) << off.body;
    EXPECT_EQ(Json::parse(off.body)["schedules"][0]["id"], "s9");
    EXPECT_TRUE(h.app->state().claw_manager->cron_job_ids(id).empty());
    // The path still says s1, which the previous update renamed away; the s1 in the body does not
    // bring it back.
    EXPECT_EQ(put("/api/claws/" + id + "/schedules/s1", R"({"id":"s1","label":"a","cron":"@daily","prompts":["y"],)"
                                                        R"("createdAt":"t"})")
                  .body,
              "Schedule not found");
    // An explicit null clears the list, whereas leaving the key out would keep it.
    auto cleared = put("/api/claws/" + id, R"({"schedules":null})");
    EXPECT_EQ(Json::parse(cleared.body)["schedules"], Json::array());

    struct Case {
        std::string target;
        std::string body;
        unsigned status;
        std::string text;
    };
    const std::string bad_cron = "Invalid cron expression: bad";
    // The pairs show the order of checks. For the unknown claw "nobody" a bad cron gives 400 and
    // an empty object 404, so contents are validated before the claw is looked up. With two faulty
    // schedules the first one is reported. A repeated key, an array as the body or a missing
    // createdAt fails earlier still, with 422.
    const std::vector<Case> refused = {
        {"/api/claws/nobody", R"({"schedule":"bad"})", 400, bad_cron},
        {"/api/claws/nobody", R"({})", 404, "Claw not found"},
        {"/api/claws/" + id,
         R"({"schedules":[{"id":"1","label":"","cron":"@daily","prompts":[" "],"createdAt":"t"},)"
         R"({"id":"2","label":"","cron":"bad","prompts":["x"],"createdAt":"t"}]})",
         400, "Schedule #1: at least one non-empty prompt is required"},
        {"/api/claws/" + id, R"({"skill":"a","skill":"b"})", 422, "Failed to deserialize"},
        {"/api/claws/" + id, R"(["n","a"])", 422, "Failed to deserialize"},
        {"/api/claws/nobody/schedules/s1", R"({"id":"1","label":"","cron":"bad","prompts":["x"],"createdAt":"t"})", 400,
         "Schedule #1: " + bad_cron},
        {"/api/claws/nobody/schedules/s1", R"({"id":"1","label":"","cron":"@daily","prompts":["x"]})", 422,
         "Failed to deserialize"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.target + " " + c.body);
        auto answer = put(c.target, c.body);
        EXPECT_EQ(answer.status, c.status);
        // Only the start is compared, since the deserializer's messages go on with details.
        EXPECT_TRUE(answer.body.starts_with(c.text)) << answer.body;
    }
}

// Each row is one request that needs no prior setup, with the start of the answer it must get.
TEST(ClawRoutes, RefusedInput) {
    struct Case {
        std::string method;
        std::string target;
        std::optional<std::string> body;
        unsigned status;
        std::string text;  // the start of the answer
    };
    const std::string bad_cron = "Invalid cron expression: bad";
    // A schedule is named in the message by its label, as in "Nightly:", or by its position
    // counted from 1 when the label is empty, as in "Schedule #2:". The refused expression is
    // quoted untrimmed, hence the two spaces before "0 9 * * ", which has four fields. The array
    // row succeeds with agent "a", which is not in the settings, so create does not check that the
    // agent exists.
    const std::vector<Case> cases = {
        {"POST", "/api/claws", R"({"name":"  ","agentId":"fake","projectId":"p1"})", 400, "name is required"},
        {"POST", "/api/claws", R"({"name":"n","agentId":"\t","projectId":"p1"})", 400, "agentId is required"},
        {"POST", "/api/claws", R"({"name":"n","agentId":"a","projectId":"p1","schedule":" 0 9 * * "})", 400,
         "Invalid cron expression:  0 9 * * "},
        {"POST", "/api/claws",
         R"({"name":"n","agentId":"a","projectId":"p1","schedules":[)"
         R"({"id":"1","label":"ok","cron":"0 9 * * *","prompts":["x"],"createdAt":"t"},)"
         R"({"id":"2","label":"","cron":"bad","prompts":["x"],"createdAt":"t"}]})",
         400, "Schedule #2: " + bad_cron},
        {"POST", "/api/claws",
         R"({"name":"n","agentId":"a","projectId":"p1","schedules":[)"
         R"({"id":"1","label":"Nightly","cron":"@daily","prompts":[" ",""],"createdAt":"t"}]})",
         400, "Nightly: at least one non-empty prompt is required"},
        {"POST", "/api/claws", R"({"name":"n","agentId":"a"})", 422,
         "Failed to deserialize the JSON body into the target type"},
        {"POST", "/api/claws", R"(["n","a","p1"])", 201, "{"},  // the array form reads by position
        {"POST", "/api/claws/nobody/stop", std::nullopt, 404, "Claw not found"},
        {"POST", "/api/claws/nobody/start", std::nullopt, 404, "Claw not found"},
        {"POST", "/api/claws/nobody/trigger", R"({"payload":"x"})", 404, "Claw not found"},
        {"POST", "/api/claws/nobody/trigger", R"({"text":"x"})", 422,
         "Failed to deserialize the JSON body into the target type"},
        {"DELETE", "/api/claws/nobody", std::nullopt, 404, "Claw not found"},
        {"GET", "/api/claws/nobody/queue", std::nullopt, 404, "Claw not found or not started"},
    };
    // The rows share one app. The array row leaves a claw behind, which does no harm because the
    // rows after it address "nobody".
    ClawApp h;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target + " " + c.body.value_or(""));
        // A row without a body goes out as a plain request, not as JSON with empty text, which
        // would be a different input.
        auto answer = c.body ? h.app->client().send(json_request(c.method, c.target, *c.body))
                             : h.app->client().send(HttpRequest{c.method, c.target, {}, std::nullopt});
        EXPECT_EQ(answer.status, c.status);
        EXPECT_TRUE(answer.body.starts_with(c.text)) << answer.body;
    }
}

}  // namespace
}  // namespace kestrova::test
