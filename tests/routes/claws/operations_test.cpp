// The operations pages: summary, bulk actions, queues and schedules.

#include <gtest/gtest.h>

#include "claw_app.hpp"
#include "routes/claws/operations.hpp"

namespace kestrova::test {
namespace {

using routes::claws::OperationsFilter;

// Lists the keys in the order they were sent, which Json preserves, so comparing the result checks
// both the set and the order.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
}

// Calls the filter directly, without an app, as the matching needs nothing but a definition, an
// optional status and a project name.
TEST(ClawOperations, FilterKeys) {
    settings::ClawDefinition claw;
    claw.id = "c";
    claw.name = "Nightly ABC";
    claw.agentId = "fake";
    claw.projectId = "p1";
    claw.description = "Ünïcode words";
    claw.skill = "";
    // The negative id checks that the sign survives in the searchable text, where the list reads
    // "some([12, -34])".
    claw.telegramAllowedChatIds = std::vector<std::int64_t>{12, -34};
    claws::ClawStatus loading;
    loading.status = "loading_skill";

    struct Case {
        OperationsFilter filter;
        std::optional<claws::ClawStatus> status;
        bool matches;
    };
    // Missing filters match everything and those given must all match. A claw without a status
    // counts as "stopped", and "loading_skill" is matched as "loadingskill". Project, agent and
    // status compare exactly, case included, so an empty projectId matches nothing here. Search is
    // looser: it is trimmed, ignores case even for "Ü", finds part of a text, and a blank one
    // matches.
    const std::vector<Case> cases = {
        {{}, std::nullopt, true},
        {{.projectId = "p1"}, std::nullopt, true},
        {{.projectId = ""}, std::nullopt, false},
        {{.status = "stopped"}, std::nullopt, true},
        {{.status = "loadingskill"}, loading, true},
        {{.status = "loading_skill"}, loading, false},
        {{.status = "Stopped"}, std::nullopt, false},
        {{.agentId = "Fake"}, std::nullopt, false},
        {{.skill = ""}, std::nullopt, true},
        {{.search = "  "}, std::nullopt, true},
        {{.search = " abc "}, std::nullopt, true},
        {{.search = "ÜNÏCODE"}, std::nullopt, true},
        {{.search = "deleted project (gone"}, std::nullopt, true},
        {{.search = "some([12, -34])"}, std::nullopt, true},
        {{.search = "none"}, std::nullopt, false},
        {{.projectId = "p1", .search = "missing"}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.filter.projectId.value_or("-") << " " << c.filter.status.value_or("-")
                                        << " " << c.filter.search.value_or("-"));
        // The project name is passed in ready-made, which is how "deleted project (gone" can be
        // found although the claw itself holds just "p1".
        EXPECT_EQ(routes::claws::claw_matches_filter(claw, c.status, "Deleted project (gone)", c.filter), c.matches);
    }
    // With its optional fields unset, this claw differs from the one above in two ways: an unset
    // skill is not equal to an empty one, and unset fields appear in the searchable text as
    // "none".
    settings::ClawDefinition bare;
    EXPECT_FALSE(routes::claws::claw_matches_filter(bare, std::nullopt, "p", {.skill = ""}));
    EXPECT_TRUE(routes::claws::claw_matches_filter(bare, std::nullopt, "p", {.search = "NONE"}));
}

// The limit is 160 bytes, not characters, and a character that would cross it is dropped whole.
// After 159 letters "€" would end at byte 162, so 159 bytes remain; after 158 it would end at 161,
// so 158 remain.
TEST(ClawOperations, PreviewCutsOnACharacterBoundary) {
    const std::string two = "é";    // 2 bytes
    const std::string three = "€";  // 3 bytes
    std::string two_hundred_pairs;
    // 200 characters of 2 bytes make 400 bytes; the cut leaves 160 bytes, which is 80 whole
    // characters.
    for (int i = 0; i < 200; ++i) two_hundred_pairs += two;
    struct Case {
        std::string text;
        std::string preview;
    };
    // Trimming comes before the cut and knows wide spaces: the 3 bytes of U+3000 in the last row
    // go first, so all 160 letters fit.
    const std::vector<Case> cases = {
        {" \n short \t", "short"},
        {std::string(200, 'a'), std::string(160, 'a')},
        {two_hundred_pairs, two_hundred_pairs.substr(0, 160)},
        {std::string(159, 'a') + three, std::string(159, 'a')},
        {std::string(158, 'a') + three + "b", std::string(158, 'a')},
        {"\u3000" + std::string(160, 'x') + "  ", std::string(160, 'x')},
    };
    for (const auto& c : cases) EXPECT_EQ(routes::claws::preview_text(c.text), c.preview) << c.text;
}

// Follows one busy claw among three stopped ones through the summary and queue pages, from an
// empty app to the queue being emptied by a stop.
TEST(ClawOperations, SummaryCountsQueuesAndTelegram) {
    ClawApp h;
    EXPECT_EQ(h.get("/api/claws/operations/summary").body,
              R"({"counts":{"total":0,"running":0,"processing":0,"queued":0,"stopped":0,"dead":0,"error":0},)"
              R"("queueCount":0,"nextRun":null,"attention":[],)"
              R"("telegram":{"configured":0,"enabled":0,"missingToken":0}})");
    // The first prompt, "hang", occupies the claw for good, so "q1" and " q2 " stay in the queue
    // for as long as the test needs them. The far years keep the timer from firing during the
    // test.
    std::string busy = h.create("abc",
                                R"("telegramEnabled":true,"telegramBotToken":"tok","schedules":[)"
                                R"({"id":"sq","label":"q","cron":"0 0 0 1 1 * 2090","prompts":["hang","q1"," q2 "],)"
                                R"("createdAt":"t"},)"
                                R"({"id":"off","label":"","cron":"0 0 0 1 1 * 2030","prompts":["x"],)"
                                R"("enabled":false,"createdAt":"t"}])");
    std::string orphan = h.create("b",
                                  R"("telegramEnabled":true,"schedules":[)"
                                  R"({"id":"s80","label":"eighty","cron":"0 0 0 1 1 * 2080","prompts":["x"],)"
                                  R"("createdAt":"t"}])",
                                  "gone");
    h.create("c", R"("telegramEnabled":false,"telegramBotToken":"  ")");
    h.create("d", R"("telegramBotToken":"")");

    auto summary = Json::parse(h.get("/api/claws/operations/summary").body);
    EXPECT_EQ(summary["counts"]["total"], 4);
    EXPECT_EQ(summary["counts"]["stopped"], 4);
    // The three numbers overlap and are not shares of the total: over four claws they add up to 7.
    EXPECT_EQ(summary["telegram"], Json::parse(R"({"configured":3,"enabled":2,"missingToken":2})"));
    // The disabled schedule of 2030 never counts; 2080 comes before 2090.
    const Json& next = summary["nextRun"];
    EXPECT_EQ(keys_of(next), (std::vector<std::string>{"clawId", "clawName", "projectId", "projectName", "scheduleId",
                                                       "scheduleLabel", "runAt"}));
    // The claw is stopped and its project unknown, and still its schedule counts as the next run;
    // what matters is that the schedule is enabled.
    EXPECT_EQ(next["clawId"], orphan);
    EXPECT_EQ(next["projectName"], "Deleted project (gone)");
    EXPECT_EQ(next["scheduleLabel"], "eighty");
    EXPECT_TRUE(next["runAt"].get<std::string>().ends_with("+00:00")) << next["runAt"];

    // One request is worked on (the agent never answers it), two wait.
    ASSERT_EQ(h.post("/api/claws/" + busy + "/start").status, 200u);
    ASSERT_EQ(h.post("/api/claws/" + busy + "/trigger-schedule/sq").body, R"({"triggered":3})");
    // The trigger only queues the prompts, so the test waits until the first has been taken up.
    // Without this the counts below would depend on timing.
    ASSERT_TRUE(eventually([&] {
        auto status = Json::parse(h.get("/api/claws/" + busy + "/status").body);
        return status["status"] == "processing" && status["queueLength"] == 2;
    }));
    // The next reference points into the old summary and must not be read after this assignment.
    summary = Json::parse(h.get("/api/claws/operations/summary").body);
    // The busy claw is counted under both "processing" and "queued", so 1, 1 and 3 add up to more
    // than the total of 4. "queued" counts claws, while queueCount below counts the waiting
    // requests.
    EXPECT_EQ(summary["counts"], Json::parse(R"({"total":4,"running":0,"processing":1,"queued":1,"stopped":3,)"
                                             R"("dead":0,"error":0})"));
    EXPECT_EQ(summary["queueCount"], 2);

    struct Case {
        std::string query;
        int total;
    };
    // The status is case-sensitive and the search text is percent-decoded. "none" is found in
    // claws with unset fields; with projectId p1 that leaves 3, as the claw of the project "gone"
    // falls out. An empty projectId is a real filter and not a missing one, so it gives 0.
    const std::vector<Case> filtered = {
        {"?status=processing", 1}, {"?status=Processing", 0}, {"?search=DELETED%20project", 1},
        {"?projectId=", 0},        {"?agentId=fake", 4},      {"?search=none&projectId=p1", 3},
    };
    for (const auto& c : filtered) {
        auto answer = h.get("/api/claws/operations/summary" + c.query);
        ASSERT_EQ(answer.status, 200u) << c.query;
        EXPECT_EQ(Json::parse(answer.body)["counts"]["total"], c.total) << c.query;
    }
    // A filter given twice is refused; neither value wins.
    EXPECT_EQ(h.get("/api/claws/operations/summary?status=a&status=b").status, 400u);

    // The queue views list the two waiting requests, not the one being worked on.
    auto queue = Json::parse(h.get("/api/claws/operations/queue").body)["records"];
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(keys_of(queue[0]),
              (std::vector<std::string>{"id", "clawId", "clawName", "projectId", "projectName", "source", "status",
                                        "payloadPreview", "payload", "createdAt", "completedAt", "durationMs",
                                        "resultPreview", "errorPreview", "canRetry", "canCancel"}));
    // Requests keep the order of the schedule's prompts. The payload is untouched, spaces
    // included, and only the preview is trimmed.
    EXPECT_EQ(queue[0]["payload"], "q1");
    EXPECT_EQ(queue[1]["payload"], " q2 ");
    EXPECT_EQ(queue[1]["payloadPreview"], "q2");
    // A run triggered by hand is marked "manual:" plus the schedule id, which sets it apart from
    // the "api" source of a plain trigger.
    EXPECT_EQ(queue[1]["source"], "manual:sq");
    EXPECT_EQ(queue[1]["status"], "queued");
    EXPECT_EQ(queue[1]["projectName"], "Project one");
    EXPECT_TRUE(queue[1]["createdAt"].is_number());
    EXPECT_TRUE(queue[1]["completedAt"].is_null());
    EXPECT_EQ(h.get("/api/claws/operations/queue?projectId=gone").body, R"({"records":[]})");
    // The filter looks at the claw's status, not the request's: both records are "queued"
    // themselves, but their claw is processing.
    EXPECT_EQ(Json::parse(h.get("/api/claws/operations/queue?status=processing").body)["records"].size(), 2u);

    // A single record is addressed by its own id alone, without naming the claw, and is equal to
    // its entry in the listing.
    auto one = h.get("/api/claws/operations/queue/" + queue[1]["id"].get<std::string>());
    EXPECT_EQ(one.status, 200u);
    EXPECT_EQ(Json::parse(one.body), queue[1]);
    auto missing = h.get("/api/claws/operations/queue/nobody");
    EXPECT_EQ(missing.status, 404u);
    EXPECT_EQ(missing.body, "Queue record not found");

    // Stopping answers the waiting requests; the queue is empty again.
    ASSERT_EQ(h.post("/api/claws/" + busy + "/stop").status, 200u);
    EXPECT_EQ(h.get("/api/claws/operations/queue").body, R"({"records":[]})");
    // The id was valid a moment ago; once the request has left the queue it is no longer found
    // here.
    EXPECT_EQ(h.get("/api/claws/operations/queue/" + queue[1]["id"].get<std::string>()).status, 404u);
}

// A bulk call answers 200 with one result per id, so a claw that fails does not keep the others
// from being handled.
TEST(ClawOperations, BulkActions) {
    ClawApp h;
    std::string a = h.create("a");
    std::string b = h.create("b");
    auto bulk = [&](const std::string& body) { return h.post("/api/claws/operations/bulk", body); };

    struct Refusal {
        std::string body;
        unsigned status;
        std::string text;
    };
    // The first row has two faults and reports the empty clawIds, so that check comes before the
    // action's. Actions are case-sensitive, and a payload that is blank or null counts as missing.
    // Leaving clawIds out altogether is a 422, since the body then does not fit the expected type.
    const std::vector<Refusal> refused = {
        {R"({"clawIds":[],"action":"nope"})", 400, "clawIds is required"},
        {R"({"clawIds":["x"],"action":"Trigger","payload":"p"})", 400, "unsupported bulk action: Trigger"},
        {R"({"clawIds":["x"],"action":"trigger","payload":" \n"})", 400, "payload is required for bulk trigger"},
        {R"({"clawIds":["x"],"action":"trigger","payload":null})", 400, "payload is required for bulk trigger"},
        {R"({"action":"start"})", 422, "Failed to deserialize the JSON body into the target type"},
    };
    for (const auto& r : refused) {
        auto answer = bulk(r.body);
        EXPECT_EQ(answer.status, r.status) << r.body;
        EXPECT_TRUE(answer.body.starts_with(r.text)) << answer.body;
    }

    // Ids are worked through in order and repeats are not merged: the first a starts the claw, so
    // the second finds it running and fails. The results keep the order of the ids.
    auto started = bulk(R"({"clawIds":[")" + a + R"(",")" + a + R"(","nobody"],"action":"start"})");
    ASSERT_EQ(started.status, 200u);
    EXPECT_EQ(Json::parse(started.body),
              Json::parse(R"([{"clawId":")" + a +
                          R"(","success":true,"status":null,"error":null},)"
                          R"({"clawId":")" +
                          a +
                          R"(","success":false,"status":null,"error":"Claw is already running"},)"
                          R"({"clawId":"nobody","success":false,"status":null,)"
                          R"("error":"Claw definition not found: nobody"}])"));

    // Only a was started, so b fails by itself. A trigger's result carries the claw's status,
    // "idle" here, where a start leaves it null.
    auto triggered = Json::parse(
        bulk(R"({"clawIds":[")" + a + R"(",")" + b + R"("],"action":"trigger","payload":"hi"})").body);
    ASSERT_EQ(triggered.size(), 2u);
    EXPECT_EQ(triggered[0]["success"], true);
    EXPECT_EQ(triggered[0]["status"], "idle");
    EXPECT_EQ(triggered[1]["success"], false);
    EXPECT_EQ(triggered[1]["error"], "Claw not found");

    auto restarted = Json::parse(bulk(R"({"clawIds":[")" + a + R"("],"action":"restart"})").body);
    EXPECT_EQ(restarted[0]["success"], true);
    // Stopping in bulk succeeds even for an unknown id, while the single stop route answers 404
    // for one.
    auto stopped = Json::parse(bulk(R"({"clawIds":["nobody",")" + a + R"("],"action":"stop"})").body);
    EXPECT_EQ(stopped[0]["success"], true);
    EXPECT_EQ(stopped[1]["success"], true);
    EXPECT_EQ(Json::parse(h.get("/api/claws/" + a + "/status").body)["status"], "stopped");
    // After a stop the error is "Claw is not running"; b, which was never started, got "Claw not
    // found" above.
    auto after = Json::parse(bulk(R"({"clawIds":[")" + a + R"("],"action":"trigger","payload":"hi"})").body);
    EXPECT_EQ(after[0]["error"], "Claw is not running");
}

// No claw is started here: the listing is worked out from the definitions alone.
TEST(ClawOperations, SchedulesListing) {
    ClawApp h;
    EXPECT_EQ(h.get("/api/claws/operations/schedules").body, R"({"records":[]})");
    // Of the first schedule's three prompts just "word" is not blank, so its promptCount is 1. The
    // second schedule is disabled, which must leave it listed but without a next run.
    std::string id = h.create(
        "n", R"("schedules":[)"
             R"({"id":"s1","label":"daily","cron":"0 9 * * *","prompts":["","  ","word"],"createdAt":"t"},)"
             R"({"id":"s2","label":"","cron":"0 0 9 * * MON","prompts":["x"],"enabled":false,)"
             R"("createdAt":"t"}])");
    // The empty project id matches no project, and the made-up name shows it as empty brackets,
    // "Deleted project ()".
    std::string orphan = h.create(
        "o", R"("schedules":[{"id":"s3","label":"","cron":"@daily","prompts":[" x"],"createdAt":"t"}])", "");
    // A claw without schedules adds no record, so the three claws give 2 + 1 + 0 = 3.
    h.create("none");

    auto records = Json::parse(h.get("/api/claws/operations/schedules").body)["records"];
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(keys_of(records[0]),
              (std::vector<std::string>{"id", "clawId", "clawName", "projectId", "projectName", "label", "cron",
                                        "enabled", "promptCount", "nextRun", "lastRun"}));
    EXPECT_EQ(records[0]["clawId"], id);
    EXPECT_EQ(records[0]["projectName"], "Project one");
    EXPECT_EQ(records[0]["promptCount"], 1);
    std::string next = records[0]["nextRun"];
    // Date, "T" and time to the second take 19 characters and the offset "+00:00" another 6, so 25
    // also rules out fractions of a second.
    EXPECT_EQ(next.size(), 25u) << next;
    EXPECT_TRUE(next.ends_with("+00:00")) << next;
    EXPECT_EQ(next[10], 'T');
    // Nothing has run yet, so lastRun is null even where a next run is known.
    EXPECT_TRUE(records[0]["lastRun"].is_null());
    EXPECT_EQ(records[1]["id"], "s2");
    EXPECT_TRUE(records[1]["nextRun"].is_null());
    EXPECT_EQ(records[2]["clawId"], orphan);
    EXPECT_EQ(records[2]["projectName"], "Deleted project ()");
    EXPECT_EQ(records[2]["promptCount"], 1);
    EXPECT_FALSE(records[2]["nextRun"].is_null());

    // The search covers the made-up project name, which only the claw without a project has.
    EXPECT_EQ(Json::parse(h.get("/api/claws/operations/schedules?search=deleted").body)["records"].size(), 1u);
    // Claws that were never started count as stopped, so "idle" matches none and their schedules
    // drop out with them.
    EXPECT_EQ(h.get("/api/claws/operations/schedules?status=idle").body, R"({"records":[]})");
}

}  // namespace
}  // namespace kestrova::test
