/*
 * Drives the stored-session routes over HTTP against history files that the tests write straight
 * into the app's acp-history folder. The fixture starts an app with two projects, and each test
 * then puts files in place, calls the listing, read, copy or delete route, and compares both the
 * answer and what is left on disk. The listing takes title, time and project from the file
 * content, while the agent's session id comes from the settings document.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "support/session_fixture.hpp"

namespace kestrova::test {
namespace {

// Compared as text and not as parsed JSON, so the order of the keys and the absence of spaces
// matter here too.
constexpr const char* empty_history =
    R"({"messages":[],"toolCalls":[],"timeline":[],"usage":null,"updatedAt":null,"isProcessing":false,"projectId":null})";

// The assistant speaks first on purpose: a title must come from the first user message, not from
// the first message. The later user message carries extra fields so that a copy can be checked for
// keeping them. Without a time, updatedAt is null.
std::string history(const std::string& project, const std::string& first_user, std::optional<std::uint64_t> at = {}) {
    ordered_json h{{"messages",
                    {{{"role", "assistant"}, {"content", "hello"}, {"timestamp", 1}},
                     {{"role", "user"}, {"content", first_user}, {"timestamp", 2}},
                     {{"role", "user"}, {"content", "later"}, {"timestamp", 3}, {"command", "ls"}, {"exitCode", 0}}}},
                   {"toolCalls", ordered_json::array({{{"id", "t"}}})},
                   {"timeline", ordered_json::array()},
                   {"usage", nullptr},
                   {"updatedAt", at ? ordered_json(*at) : ordered_json(nullptr)},
                   {"isProcessing", false},
                   {"projectId", project}};
    return h.dump();
}

class StoredSessions : public ::testing::Test {
protected:
    StoredSessions() : app_({.document = document()}) { std::filesystem::create_directories(dir()); }
    static settings::AppSettings document() {
        auto doc = settings::default_settings();
        doc.projects = {project("p1", "/tmp"), project("p2", "/tmp")};
        // A second entry with the same id s1, and the only one that has an agent session id.
        // Listing p1 must still report that id, so a lookup that stops at the first s1 entry would
        // fail the test.
        auto tab = session("s1", "p2");
        tab.acpSessionId = "agent-session-1";
        doc.sessions = {session("s1", "p1"), tab};
        return doc;
    }
    std::filesystem::path dir() const { return app_.config_dir() / "acp-history"; }
    void put(const std::string& name, const std::string& text) { write_file(dir() / name, text); }
    ordered_json listing(const std::string& query = "?agentId=a&projectId=p1") {
        auto answer = client_.get("/api/acp/sessions" + query);
        EXPECT_EQ(answer.status, 200u) << answer.body;
        auto list = ordered_json::parse(answer.body);
        // The tests index into the list, so it is sorted by id here to make them independent of
        // the order in which files are found.
        std::sort(list.begin(), list.end(),
                  [](const auto& a, const auto& b) { return a["sessionId"] < b["sessionId"]; });
        return list;
    }

    // Must stay declared before client_, whose initializer calls app_.client(); members are built
    // in declaration order.
    TestApp app_;
    HttpClient client_ = app_.client();
};

TEST_F(StoredSessions, ListingOfAProject) {
    // Only s1, s2 and a.b qualify for p1. The others each fail one condition: another project, an
    // empty first user message, text that is not JSON, a wrong or upper-case extension, nothing
    // before the extension, or being a directory.
    put("s1.json", history("p1", "Fix the bug", 1700000000123));
    put("s2.json", history("p1", std::string(81, 'x')));
    put("a.b.json", history("p1", "two dots"));
    put("other.json", history("p2", "not mine"));
    put("blank.json", history("p1", ""));
    put("broken.json", "{not json");
    put("upper.JSON", history("p1", "wrong case"));
    put(".json", history("p1", "no name"));
    put("s3.txt", history("p1", "wrong extension"));
    std::filesystem::create_directory(dir() / "folder.json");

    auto list = listing();
    ASSERT_EQ(list.size(), 3u) << list.dump();
    EXPECT_EQ(list[0].dump(),
              R"({"sessionId":"a.b","cwd":"","title":"two dots","updatedAt":null,"acpSessionId":null})");
    // The time is stored as milliseconds since the epoch: 1700000000123 is 22:13:20 UTC on 14
    // November 2023 plus 123 ms, and the milliseconds must survive the formatting.
    EXPECT_EQ(list[1].dump(),
              R"({"sessionId":"s1","cwd":"","title":"Fix the bug","updatedAt":"2023-11-14T22:13:20.123+00:00",)"
              R"("acpSessionId":"agent-session-1"})");
    // The title has 81 characters, one more than the limit, so it is cut to 80 and gets three
    // dots.
    EXPECT_EQ(list[2]["title"], std::string(80, 'x') + "...");
    // Only other.json counts for p2. Although the settings hold an s1 entry in p2 as well, s1.json
    // names p1 as its project, and the file decides.
    EXPECT_EQ(listing("?agentId=a&projectId=p2").size(), 1u);
}

TEST_F(StoredSessions, ListingQueryAndUnknownProject) {
    EXPECT_EQ(listing().size(), 0u);
    auto unknown = client_.get("/api/acp/sessions?agentId=a&projectId=nope");
    EXPECT_EQ(unknown.status, 404u);
    EXPECT_EQ(unknown.body, "");
    // Both parameters are required, and one given twice is refused instead of one value being
    // picked.
    for (std::string query : {"", "?projectId=p1", "?agentId=a", "?agentId=a&agentId=b&projectId=p1"}) {
        auto refused = client_.get("/api/acp/sessions" + query);
        EXPECT_EQ(refused.status, 400u) << query;
    }
    EXPECT_NE(client_.get("/api/acp/sessions?projectId=p1").body.find("`agentId`"), std::string::npos);
}

TEST_F(StoredSessions, HistoryReadCopyAndRemoval) {
    // There is no new.json yet; a missing history reads as an empty one with status 200, not as
    // 404.
    auto read = client_.get("/api/acp/new/history");
    EXPECT_EQ(read.status, 200u);
    EXPECT_EQ(read.body, empty_history);

    put("old.json", history("p1", "earlier conversation", 5));
    auto copied = client_.get("/api/acp/new/history?from=old");
    ASSERT_EQ(copied.status, 200u);
    auto record = ordered_json::parse(copied.body);
    EXPECT_EQ(keys_of(record), (std::vector<std::string>{"messages", "toolCalls", "timeline", "usage", "updatedAt",
                                                         "isProcessing", "projectId"}));
    // The fields command and exitCode have to come through the copy, in their original order.
    EXPECT_EQ(record["messages"][2].dump(),
              R"({"role":"user","content":"later","timestamp":3,"command":"ls","exitCode":0})");
    EXPECT_EQ(client_.get("/api/acp/new/history").body, copied.body) << "the copy is now this session's own";
    EXPECT_TRUE(std::filesystem::exists(dir() / "old.json"));

    // Once this session has a history of its own, another one is not copied over it.
    put("other.json", history("p1", "another conversation", 6));
    EXPECT_EQ(client_.get("/api/acp/new/history?from=other").body, copied.body);
    // A source without messages (or without a file) leaves this session's own history.
    EXPECT_EQ(client_.get("/api/acp/new/history?from=missing").body, copied.body);
    put("empty.json", empty_history);
    EXPECT_EQ(client_.get("/api/acp/new/history?from=empty").body, copied.body);
    put("damaged.json", "{");
    EXPECT_EQ(client_.get("/api/acp/new/history?from=damaged").body, copied.body);
    // Here the session's own file is the damaged one. That is an error and not an empty history,
    // because treating it as empty would let the copy from old replace it.
    auto own_damaged = client_.get("/api/acp/damaged/history?from=old");
    EXPECT_EQ(own_damaged.status, 500u);
    EXPECT_EQ(own_damaged.body, "");
    EXPECT_EQ(read_file(dir() / "damaged.json"), "{") << "a file that could not be read is never overwritten";
    EXPECT_EQ(client_.get("/api/acp/new/history?from=a&from=b").status, 400u);

    auto removed = client_.send(HttpRequest{"DELETE", "/api/acp/new/history", {}, std::nullopt});
    EXPECT_EQ(removed.status, 204u);
    EXPECT_FALSE(std::filesystem::exists(dir() / "new.json"));
    // The file is already gone, and deleting again gives the same 204, so a client may repeat the
    // request.
    EXPECT_EQ(client_.send(HttpRequest{"DELETE", "/api/acp/new/history", {}, std::nullopt}).status, 204u);
}

TEST_F(StoredSessions, IdsThatAreNotFileNamesTouchNothing) {
    put("secret.json", history("p1", "keep me"));
    // This file lies right beside the history folder, so "../outside" would reach it if the name
    // were joined to the path unchecked.
    write_file(app_.config_dir() / "outside.json", history("p1", "outside"));
    // The ids cover the parent folder, plain and percent-encoded, an encoded backslash (%5C) and
    // an encoded colon (%3A). Each one reads as an empty history and deletes with 204, as an id
    // without a file does.
    for (std::string id : {"..", "%2E%2E", "a%5Cb", "c%3A"}) {
        auto read = client_.get("/api/acp/" + id + "/history?from=..%2Foutside");
        EXPECT_EQ(read.status, 200u) << id;
        EXPECT_EQ(read.body, empty_history) << id;
        EXPECT_EQ(client_.send(HttpRequest{"DELETE", "/api/acp/" + id + "/history", {}, std::nullopt}).status, 204u);
    }
    // Copying from a name with a slash is refused as well, so nothing outside is read.
    auto from_outside = client_.get("/api/acp/target/history?from=..%2Foutside");
    EXPECT_EQ(from_outside.body, empty_history);
    EXPECT_TRUE(std::filesystem::exists(dir() / "secret.json"));
    EXPECT_TRUE(std::filesystem::exists(app_.config_dir() / "outside.json"));
}

}  // namespace
}  // namespace kestrova::test
