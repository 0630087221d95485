/*
 * Creates, lists, reads, changes and reorders the tabs of a project over HTTP, then checks the
 * answers against the settings in memory and in the file. Every test starts an app of its own with
 * the projects p1 and p2, the second mostly there to show that work on one project leaves the
 * other alone. The last test makes saving fail and shows that changes stay in memory even when the
 * client is told 500.
 */
#include <gtest/gtest.h>

#include "support/session_fixture.hpp"

namespace kestrova::test {
namespace {

// Both projects share one folder, so only their ids keep their tabs apart.
settings::AppSettings two_projects() {
    auto doc = settings::default_settings();
    doc.projects = {project("p1", "/tmp"), project("p2", "/tmp")};
    return doc;
}

TEST(TabRoutes, CreateListReadAndChangeATab) {
    TestApp app({.document = two_projects()});
    auto c = app.client();

    auto created = c.send(json_request("POST", "/api/projects/p1/sessions", "{}"));
    ASSERT_EQ(created.status, 201u) << created.body;
    auto id = ordered_json::parse(created.body)["sessionId"].get<std::string>();
    // An id made by the server has the length of a UUID in text form: 32 hex digits and 4 hyphens.
    EXPECT_EQ(id.size(), 36u);

    auto read = c.get("/api/sessions/" + id);
    ASSERT_EQ(read.status, 200u);
    auto tab = ordered_json::parse(read.body);
    // The full list of keys shows that fields without a value, such as agentId, are left out and
    // not sent as null.
    EXPECT_EQ(keys_of(tab), (std::vector<std::string>{"id", "projectId", "title", "customTitle", "tabOrder", "cliType",
                                                      "createdAt", "updatedAt"}));
    EXPECT_EQ(tab["title"], "Auggie");
    EXPECT_EQ(tab["cliType"], "auggie");
    EXPECT_EQ(tab["tabOrder"], 0);
    EXPECT_EQ(tab["createdAt"], tab["updatedAt"]);
    EXPECT_EQ(app.saved().value().sessions.size(), 1u) << "the tab is in settings.json";

    auto second = c.send(
        json_request("POST", "/api/projects/p1/sessions",
                     R"({"cliType":"claude","agentId":"claude-acp","connectionMode":"acp","sessionId":"s2"})"));
    ASSERT_EQ(second.status, 201u);
    EXPECT_EQ(second.body, R"({"sessionId":"s2"})");
    // A tab in p2, so that the count of 2 below also shows that the list is limited to its
    // project.
    c.send(json_request("POST", "/api/projects/p2/sessions", R"({"sessionId":"elsewhere"})"));

    auto list = ordered_json::parse(c.get("/api/projects/p1/sessions").body);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1]["id"], "s2");
    EXPECT_EQ(list[1]["title"], "Claude Code") << "the agent's name";
    EXPECT_EQ(list[1]["tabOrder"], 1);
    EXPECT_EQ(list[1]["connectionMode"], "acp");
    // Unlike creating a tab, listing an unknown project gives an empty array and no error object.
    EXPECT_EQ(c.get("/api/projects/unknown/sessions").body, "[]");

    auto changed = c.send(json_request("PATCH", "/api/sessions/s2", R"({"title":"Mine","acpSessionId":"agent-7"})"));
    ASSERT_EQ(changed.status, 200u);
    auto after = ordered_json::parse(changed.body);
    EXPECT_EQ(after["title"], "Mine");
    // A new title alone does not mark it as custom; customTitle is a field of its own.
    EXPECT_EQ(after["customTitle"], false);
    EXPECT_EQ(after["acpSessionId"], "agent-7");
    // null means two things here: it clears acpSessionId, but for title it counts as not given, so
    // "Mine" stays.
    changed = c.send(json_request("PATCH", "/api/sessions/s2", R"({"acpSessionId":null,"title":null})"));
    after = ordered_json::parse(changed.body);
    EXPECT_FALSE(after.contains("acpSessionId"));
    EXPECT_EQ(after["title"], "Mine");
    EXPECT_FALSE(app.saved().value().sessions[1].acpSessionId);
}

TEST(TabRoutes, UnknownIdsAndBadBodies) {
    TestApp app({.document = two_projects()});
    auto c = app.client();
    auto create = c.send(json_request("POST", "/api/projects/nope/sessions", "{}"));
    EXPECT_EQ(create.status, 404u);
    EXPECT_EQ(create.body, R"({"error":"Project not found"})");
    // Reading and changing an unknown tab answer 404 with an empty body, while the routes under a
    // project name the error in JSON.
    for (auto response : {c.get("/api/sessions/nope"), c.send(json_request("PATCH", "/api/sessions/nope", "{}"))}) {
        EXPECT_EQ(response.status, 404u);
        EXPECT_EQ(response.body, "");
    }
    auto order = c.send(json_request("PATCH", "/api/projects/nope/tab-order", R"({"sessionIds":[]})"));
    EXPECT_EQ(order.status, 404u);
    EXPECT_EQ(order.body, R"({"error":"Project not found"})");

    // The tab must exist, or the PATCH requests below could be answered 404 for its id and not 422
    // for their bodies.
    c.send(json_request("POST", "/api/projects/p1/sessions", R"({"sessionId":"s1"})"));
    // Wrong types are refused before anything changes.
    for (auto [method, target, body] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"POST", "/api/projects/p1/sessions", R"({"cliType":null})"},
             {"POST", "/api/projects/p1/sessions", R"({"agentId":5})"},
             {"PATCH", "/api/sessions/s1", R"({"customTitle":"yes"})"},
             {"PATCH", "/api/sessions/s1", R"({"title":1})"},
             {"PATCH", "/api/sessions/s1", R"({"title":"a","title":"b"})"},
             {"PATCH", "/api/projects/p1/tab-order", R"({"sessionIds":"s1"})"},
             {"PATCH", "/api/projects/p1/tab-order", R"({})"}}) {
        // Besides wrong types the list holds a key given twice, which is refused and not settled
        // by taking the last value, and an order without sessionIds.
        auto response = c.send(json_request(method, target, body));
        EXPECT_EQ(response.status, 422u) << body << " " << response.body;
    }
    // JSON that breaks off is 400, apart from the 422 for JSON that reads well but does not fit.
    EXPECT_EQ(c.send(json_request("POST", "/api/projects/p1/sessions", "{")).status, 400u);
    // Built by hand without headers: the body is fine, but with no content type it is refused with
    // 415.
    EXPECT_EQ(c.send(HttpRequest{"POST", "/api/projects/p1/sessions", {}, "{}"}).status, 415u);
    // Only s1 is left and still has its default title, so none of the refused requests took
    // partial effect.
    EXPECT_EQ(app.live().sessions.size(), 1u);
    EXPECT_EQ(app.live().sessions[0].title, "Auggie");
}

TEST(TabRoutes, ReorderWritesPositions) {
    auto doc = two_projects();
    doc.sessions = {session("a", "p1", 0), session("b", "p1", 1), session("c", "p1", 2), session("x", "p2", 5)};
    TestApp app({.document = doc});
    auto c = app.client();
    // The order leaves out b, which belongs to p1, and names x, which belongs to p2.
    auto order = c.send(json_request("PATCH", "/api/projects/p1/tab-order", R"({"sessionIds":["c","x","a"]})"));
    EXPECT_EQ(order.status, 200u);
    EXPECT_EQ(order.body, "");
    auto list = ordered_json::parse(c.get("/api/projects/p1/sessions").body);
    std::vector<std::string> ids;
    for (const auto& t : list) ids.push_back(t["id"]);
    // c 0, b kept at 1, a 2.
    EXPECT_EQ(ids, (std::vector<std::string>{"c", "b", "a"}));
    auto saved = app.saved().value();
    EXPECT_EQ(saved.sessions[3].tabOrder, 5) << "a tab of another project keeps its place";
    // c moved from 2 to 0 and gets a new time; b was not named, so its time stays as it was.
    EXPECT_NE(saved.sessions[2].updatedAt, "2024-01-01 00:00:00");
    EXPECT_EQ(saved.sessions[1].updatedAt, "2024-01-01 00:00:00");
}

TEST(TabRoutes, FailedSavesKeepTheChangeInMemory) {
    TestApp app({.document = two_projects()});
    auto c = app.client();
    // s1 is created while saving still works, so the requests after the break have a tab to
    // change.
    ASSERT_EQ(c.send(json_request("POST", "/api/projects/p1/sessions", R"({"sessionId":"s1"})")).status, 201u);
    break_settings_saves(app);

    auto create = c.send(json_request("POST", "/api/projects/p1/sessions", R"({"sessionId":"s2"})"));
    EXPECT_EQ(create.status, 500u);
    // Only the start of the text is compared, since what follows depends on the failure. A failed
    // create explains itself in JSON, a failed update below has an empty body.
    EXPECT_TRUE(
        ordered_json::parse(create.body)["error"].get<std::string>().starts_with("Failed to create config dir: "));
    auto update = c.send(json_request("PATCH", "/api/sessions/s1", R"({"title":"New"})"));
    EXPECT_EQ(update.status, 500u);
    EXPECT_EQ(update.body, "");
    // s2 can be ordered although its creation was answered with 500, because it is already in
    // memory.
    auto order = c.send(json_request("PATCH", "/api/projects/p1/tab-order", R"({"sessionIds":["s2","s1"]})"));
    EXPECT_EQ(order.status, 500u);

    auto doc = app.live();
    ASSERT_EQ(doc.sessions.size(), 2u);
    // All three failed requests took effect: s2 was added, s1 has its new title, and the order s2,
    // s1 gave them the positions 0 and 1.
    EXPECT_EQ(doc.sessions[0].title, "New");
    EXPECT_EQ(doc.sessions[0].tabOrder, 1);
    EXPECT_EQ(doc.sessions[1].tabOrder, 0);
}

}  // namespace
}  // namespace kestrova::test
