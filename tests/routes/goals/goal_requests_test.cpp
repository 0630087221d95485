// The goal routes' answers to bad and edge requests; no goal agent is started
// except where a start succeeds.

#include "routes/goals/goal_fixture.hpp"

namespace kestrova::test {
namespace {

// A document holding an active goal for session "busy" and an ended one for "done".
settings::AppSettings seeded() {
    // One goal object serves for both entries. "busy" is stored before the status is set to
    // failed, so it stays active; swapping these steps would leave no active goal for the conflict
    // cases.
    auto doc = settings::default_settings();
    settings::SessionGoal goal;
    goal.agentId = "judge";
    goal.maxIterations = 3;
    goal.criteriaList = {settings::Criterion{"c", settings::CriterionStatus::active}};
    goal.targetSessionId = "busy";
    doc.sessionGoals.insert_or_assign("busy", goal);
    goal.targetSessionId = "done";
    goal.status = settings::GoalStatus::failed;
    doc.sessionGoals.insert_or_assign("done", goal);
    return doc;
}

// The table pins the order of the checks as well as their texts. No session is spawned, so a body
// that passes all other checks ends at "not connected", and several rows break a later rule on
// purpose to show which one answers first.
TEST(GoalRequests, StartRefusesBadRequestsInOrder) {
    GoalApp app({.judge = ordered_json::object(), .document = seeded()});
    const std::string long_text(4001, 'x');
    ordered_json many = ordered_json::array();
    // Entry 3 is blank as well, but the answer speaks of 51 entries, so the count is checked
    // before the texts.
    for (int i = 0; i < 51; ++i) many.push_back(i == 3 ? " " : "c");
    // The patch is merged into a valid body: fields it names are replaced, arrays as a whole, and
    // the rest stay. An empty patch therefore gives a valid request.
    auto body = [](ordered_json patch) {
        ordered_json b = start_body({"c"});
        b.merge_patch(patch);
        return b;
    };
    struct Case {
        const char* name;
        ordered_json body;
        std::string target;
        unsigned status;
        std::string text;
    };
    // Criteria are numbered from 0, so the blank second one is criterion 1, and U+3000, a wide
    // space, counts as blank. The 4001-character row also has 0 iterations, yet the criterion is
    // reported. The "busy" row names an unknown agent and still gets 409. In " judge" the leading
    // space is kept, so the id matches no agent.
    const Case cases[] = {
        {"no criteria", body({{"successCriteriaList", ordered_json::array()}, {"successCriteria", "  "}}), "s1", 400,
         "At least one criterion is required"},
        {"51 criteria", body({{"successCriteriaList", many}}), "s1", 400,
         "Criteria list has 51 entries; the limit is 50"},
        {"blank second", body({{"successCriteriaList", {"a", "\u3000"}}}), "s1", 400, "Criterion 1 is empty"},
        {"4001 characters", body({{"successCriteriaList", {long_text}}, {"maxIterations", 0}}), "s1", 400,
         "Criterion 0 is 4001 characters; the limit is 4000. Put longer criteria in a file and reference it."},
        {"iterations 0", body({{"maxIterations", 0}}), "s1", 400,
         "maxIterations must be a positive integer (1..=1000)"},
        {"iterations 1001", body({{"maxIterations", 1001}}), "s1", 400, "maxIterations is 1001; the limit is 1000"},
        {"blank agent", body({{"agentId", " \t"}}), "s1", 400, "agentId must not be empty"},
        {"active goal", body({{"agentId", "nobody"}}), "busy", 409, "An active goal already exists for this session"},
        {"unknown agent", body({{"agentId", " judge"}}), "s1", 400, "Agent id ' judge' is not registered"},
        {"not connected", body(ordered_json::object()), "s1", 400, "Target session 's1' is not connected"},
    };
    for (const auto& c : cases) {
        auto answer = app.start(c.body, c.target);
        EXPECT_EQ(answer.status, c.status) << c.name;
        EXPECT_EQ(answer.body, c.text) << c.name;
        EXPECT_EQ(answer.header("content-type"), "text/plain; charset=utf-8") << c.name;
    }
    // None of the refused starts left a record behind.
    EXPECT_TRUE(app.goal("s1").is_null());
}

TEST(GoalRequests, LimitsThemselvesAreAccepted) {
    GoalApp app({.judge = ordered_json::object()});
    // A start needs a connected target session; without this spawn it would be refused with 400.
    ASSERT_EQ(app.spawn_target().status, 200u);
    // 4000 characters of two bytes each.
    std::string wide;
    // The text is 8000 bytes long but 4000 characters, so it passes only because the limit counts
    // characters.
    for (int i = 0; i < 4000; ++i) wide += "\xC3\xA9";
    auto started = app.start(start_body({wide}, 1000));
    ASSERT_EQ(started.status, 200u) << started.body;
    auto record = ordered_json::parse(started.body);
    // The exact field count makes the test fail when a field is added to the record or lost from
    // it.
    EXPECT_EQ(record.size(), 17u);
    EXPECT_EQ(record["maxIterations"], 1000);
    // The goal just started is still active, so a second start for the same session conflicts with
    // it.
    EXPECT_EQ(app.start(start_body({"again"})).status, 409u);
    EXPECT_EQ(app.app.live().goalAgent.agentId, "judge");
}

// Stop and dismiss are tried on a session without a goal, on an ended goal and on an active one.
// The order matters towards the end: "busy" can be dismissed only after it has been stopped.
TEST(GoalRequests, StopDismissAndReadWithoutAGoal) {
    GoalApp app({.judge = ordered_json::object(), .document = seeded()});
    auto client = app.client();
    auto read = client.get("/api/sessions/none/goal");
    EXPECT_EQ(read.status, 200u);
    EXPECT_EQ(read.body, "null");
    for (const char* method : {"DELETE", "POST"}) {
        // DELETE on the goal stops it, and POST to /dismiss removes it. The method is turned into
        // a string because comparing two char pointers would compare addresses.
        std::string path = std::string("/api/sessions/none/goal") + (method == std::string("POST") ? "/dismiss" : "");
        auto answer = client.send(HttpRequest{method, path});
        EXPECT_EQ(answer.status, 204u) << method;
        EXPECT_TRUE(answer.body.empty()) << method;
    }
    // Requests that had nothing to change must not cause the settings to be written.
    EXPECT_FALSE(app.app.saved());

    auto refused = client.send(HttpRequest{"POST", "/api/sessions/busy/goal/dismiss"});
    EXPECT_EQ(refused.status, 409u);
    EXPECT_EQ(refused.body, "Cannot dismiss an active goal; stop it first");

    // An ended goal is not changed by a stop; an active one is.
    EXPECT_EQ(client.send(HttpRequest{"DELETE", "/api/sessions/done/goal"}).status, 204u);
    // "done" had already failed, so the stop answers 204 but records no reason.
    EXPECT_EQ(app.goal("done")["terminationReason"], nullptr);
    EXPECT_EQ(client.send(HttpRequest{"DELETE", "/api/sessions/busy/goal"}).status, 204u);
    EXPECT_EQ(app.goal("busy")["terminationReason"], "user_stop");
    EXPECT_EQ(client.send(HttpRequest{"POST", "/api/sessions/busy/goal/dismiss"}).status, 204u);
    EXPECT_EQ(client.get("/api/sessions/busy/goal").body, "null");
    // The dismissed goal is gone from the saved document too, so it would not come back when the
    // settings are loaded again.
    EXPECT_FALSE(app.app.saved()->sessionGoals.contains("busy"));
}

// Entries are checked before the goal is looked up: an empty list sent to "none", which has no
// goal, gives 400, while a valid entry sent there gives 404.
TEST(GoalRequests, AppendingCriteriaChecksEntriesFirst) {
    GoalApp app({.judge = ordered_json::object(), .document = seeded()});
    auto append = [&](const std::string& target, ordered_json criteria) {
        ordered_json body{{"criteria", std::move(criteria)}};
        return app.client().send(json_request("POST", "/api/sessions/" + target + "/goal/criteria", body.dump()));
    };
    ordered_json blanks = ordered_json::array();
    // All 51 entries are blank, but the answer names the count, which is therefore checked before
    // the texts.
    for (int i = 0; i < 51; ++i) blanks.push_back("");
    struct Case {
        std::string target;
        ordered_json criteria;
        unsigned status;
        std::string text;
    };
    // An append is all or nothing: "Add tests" is valid, but the blank entry after it refuses the
    // whole request. The check at the end, which finds two criteria on "busy", would find three if
    // it had been kept.
    const Case cases[] = {
        {"none", ordered_json::array(), 400, "At least one criterion is required"},
        {"none", blanks, 400, "Append payload has 51 entries; the limit is 50"},
        {"busy", {"Add tests", "   "}, 400, "Criterion at index 1 is empty"},
        {"busy", {std::string(4001, 'y')}, 400, "Criterion at index 0 is 4001 characters; the per-entry limit is 4000"},
        {"none", {"x"}, 404, "No goal exists for this target session"},
        {"done", {"x"}, 409, "Goal must be active to append criteria"},
    };
    for (const auto& c : cases) {
        auto answer = append(c.target, c.criteria);
        EXPECT_EQ(answer.status, c.status) << c.text;
        EXPECT_EQ(answer.body, c.text);
    }
    // The entry is trimmed at both ends, U+3000 and the newline included, which leaves "next". It
    // is placed after the seeded criterion and starts as pending.
    auto appended = append("busy", {" \u3000next\n"});
    ASSERT_EQ(appended.status, 200u) << appended.body;
    auto record = ordered_json::parse(appended.body);
    ASSERT_EQ(record["criteriaList"].size(), 2u);
    EXPECT_EQ(record["criteriaList"][1]["text"], "next");
    EXPECT_EQ(record["criteriaList"][1]["status"], "pending");
}

}  // namespace
}  // namespace kestrova::test
