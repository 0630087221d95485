/*
 * Sends HTTP requests for listing, creating, updating, reordering and deleting projects to an
 * application started from a prepared settings document. Most tests then compare three things: the
 * answer, the settings held in memory and the document that was saved. The stored order and the
 * listed order are checked apart, because sorting happens only in the answer. Deletion runs
 * against recording functions instead of real terminals and git, and the last test blocks saving
 * to show what survives in memory.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "routes/projects/project_records.hpp"
#include "support/log_capture.hpp"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* old_timestamp = "2020-01-01 00:00:00";

// Starting from the defaults leaves projects and sessions as the only parts a test decides.
settings::AppSettings with_projects(std::vector<settings::SettingsProject> projects,
                                    std::vector<settings::SettingsSession> sessions = {}) {
    auto doc = settings::default_settings();
    doc.projects = std::move(projects);
    doc.sessions = std::move(sessions);
    return doc;
}

// Joins id and sortOrder, as in "a:2", in stored order, so that one matcher checks both position
// and number.
std::vector<std::string> ids_of(const std::vector<settings::SettingsProject>& projects) {
    std::vector<std::string> ids;
    for (const auto& p : projects) ids.push_back(p.id + ":" + std::to_string(p.sortOrder));
    return ids;
}

// The exact text is compared, so key order counts, and so does which unset fields are dropped.
// Project b has no icon and shows null, while its unset projectType is missing altogether. It
// comes first because -1 sorts before 5, though it is stored second.
TEST(ProjectRoutes, TheListAnswersEveryRecordInTheRecordForm) {
    EXPECT_EQ(TestApp().client().get("/api/projects").body, "[]");

    auto top = project_record("a", "/w/a", 5);
    top.icon = "star";
    top.projectType = "rust";
    auto child = project_record("b", "/w/b", -1);
    child.parentProjectId = "a";
    child.worktreeName = "wt";
    child.status = "ready";
    child.error = "e";
    TestApp app({.document = with_projects({top, child})});
    auto res = app.client().get("/api/projects");
    EXPECT_EQ(res.status, 200u);
    EXPECT_EQ(res.header("content-type"), "application/json");
    EXPECT_EQ(
        res.body,
        R"([{"id":"b","path":"/w/b","name":"b","sortOrder":-1,"icon":null,"createdAt":"2024-05-01 08:00:00",)"
        R"("lastOpened":"2024-05-01 08:00:00","parentProjectId":"a","worktreeName":"wt","status":"ready","error":"e"},)"
        R"({"id":"a","path":"/w/a","name":"a","sortOrder":5,"icon":"star","createdAt":"2024-05-01 08:00:00",)"
        R"("lastOpened":"2024-05-01 08:00:00","projectType":"rust"}])");
    EXPECT_FALSE(app.saved()) << "listing never saves";
}

// Gives the order the endpoint answers in, which can differ from the stored order that ids_of
// shows.
std::vector<std::string> listed_ids(TestApp& app) {
    std::vector<std::string> ids;
    for (const auto& p : json_of(app.client().get("/api/projects"))) ids.push_back(p["id"].get<std::string>());
    return ids;
}

TEST(ProjectRoutes, TheListIsSortedBySortOrderThenMostRecentlyOpened) {
    // The path is built from the sortOrder, so records with equal sortOrder also share a path; the
    // list must still show each of them.
    auto opened = [](std::string id, std::int32_t sort_order, std::string last_opened) {
        auto p = project_record(std::move(id), "/w/" + std::to_string(sort_order), sort_order);
        p.lastOpened = std::move(last_opened);
        return p;
    };
    struct Case {
        const char* name;
        std::vector<settings::SettingsProject> stored;
        std::vector<std::string> listed;
    };
    // The inputs are chosen so that a wrong key shows up. "five" was opened last of its group yet
    // ends the list; "newer" has the later date but the earlier time of day; "top" was never
    // opened yet leads through its sortOrder of 1; and c, a, b is not alphabetical, so only a
    // stable sort keeps it.
    const Case cases[] = {
        {"sortOrder first, whatever was opened last",
         {opened("five", 5, "2030-01-01 00:00:00"), opened("zero", 0, old_timestamp),
          opened("minus", -1, "2000-01-01 00:00:00")},
         {"minus", "zero", "five"}},
        {"equal sortOrder: the most recently opened first",
         {opened("older", 1, "2024-05-01 23:59:59"), opened("newer", 1, "2024-05-02 08:00:00")},
         {"newer", "older"}},
        {"an empty lastOpened after the others of its sortOrder",
         {opened("never", 2, ""), opened("once", 2, old_timestamp), opened("top", 1, "")},
         {"top", "once", "never"}},
        {"all equal: the stored order",
         {opened("c", 3, old_timestamp), opened("a", 3, old_timestamp), opened("b", 3, old_timestamp)},
         {"c", "a", "b"}},
    };
    for (const auto& c : cases) {
        TestApp app({.document = with_projects(c.stored)});
        EXPECT_EQ(listed_ids(app), c.listed) << c.name;
        std::vector<std::string> stored;
        for (const auto& p : app.live().projects) stored.push_back(p.id);
        std::vector<std::string> before;
        for (const auto& p : c.stored) before.push_back(p.id);
        EXPECT_EQ(stored, before) << c.name << ": the stored order does not change";
    }
}

// A new project takes sortOrder 0 and the existing ones each move up by one, so p1 goes from 0 to
// 1. The record itself is appended to the stored list; only its number puts it at the top of the
// listing.
TEST(ProjectRoutes, CreateAddsTheCanonicalFolderAtTheTop) {
    TestApp app({.document = with_projects({project_record("p1", "/w/1", 0), project_record("p2", "/w/2", 1),
                                            project_record("p3", "/w/3", 2)})});
    fs::create_directories(app.dir() / "proj");
    // The path sent reads "proj/../proj/", with a detour and a trailing slash, so the checks on
    // path and name below hold only if the route resolves it first.
    auto res = app.client().send(json_request(
        "POST", "/api/projects",
        ordered_json{{"path", (app.dir() / "proj" / "..").string() + "/proj/"}, {"projectType", "node"}}.dump()));
    ASSERT_EQ(res.status, 201u) << res.body;
    auto record = json_of(res);
    std::vector<std::string> keys;
    for (const auto& [key, value] : record.items()) keys.push_back(key);
    // The optional projectType comes last; icon is present even though the request did not give
    // one.
    EXPECT_THAT(keys, ElementsAre("id", "path", "name", "sortOrder", "icon", "createdAt", "lastOpened", "projectType"));
    EXPECT_EQ(record["id"].get<std::string>().size(), 36u);
    EXPECT_EQ(record["path"], fs::canonical(app.dir() / "proj").string());
    EXPECT_EQ(record["name"], "proj");
    EXPECT_EQ(record["sortOrder"], 0);
    EXPECT_TRUE(record["icon"].is_null());
    // Creation counts as the first opening, so both fields carry the same time.
    EXPECT_EQ(record["createdAt"], record["lastOpened"]);
    EXPECT_EQ(record["projectType"], "node");

    // One copy of the settings is taken here, so the checks that follow all look at the same
    // state.
    const auto live = app.live();
    const auto& projects = live.projects;
    EXPECT_THAT(ids_of(projects), ElementsAre("p1:1", "p2:2", "p3:3", record["id"].get<std::string>() + ":0"));
    ASSERT_TRUE(app.saved());
    EXPECT_EQ(app.saved()->projects, projects);

    // Without a type, the key is left out.
    fs::create_directories(app.dir() / "plain");
    // An explicit null for projectType is accepted and has the same result as not sending the key.
    auto plain = json_of(app.client().send(
        json_request("POST", "/api/projects",
                     ordered_json{{"path", (app.dir() / "plain").string()}, {"projectType", nullptr}}.dump())));
    EXPECT_FALSE(plain.contains("projectType"));

    // The root has no last component: its name is the whole path.
    auto root = json_of(app.client().send(json_request("POST", "/api/projects", R"({"path":"/"})")));
    EXPECT_EQ(root["name"], "/");
}

// Status 200 instead of 201 tells a known folder from a new one. The record keeps its id and
// sortOrder, nothing is added, and only lastOpened moves.
TEST(ProjectRoutes, CreatingAKnownFolderAgainAnswersItsRecord) {
    TempDir work;
    fs::create_directories(work / "proj");
    fs::create_directory_symlink(work / "proj", work / "link");
    // The stored path has to be canonical because it is matched against the resolved form of the
    // request's path, and the temporary folder may itself lie behind a symlink.
    auto known = project_record("known", fs::canonical(work / "proj").string(), 4);
    known.lastOpened = old_timestamp;
    TestApp app({.document = with_projects({known})});
    // All three resolve to work/proj. In the last one the link is followed first, so ".." means
    // the parent of proj, which is work again.
    for (auto spelling : {work / "link", work / "proj/", work / "link/../proj"}) {
        auto res = app.client().send(
            json_request("POST", "/api/projects", ordered_json{{"path", spelling.string()}}.dump()));
        ASSERT_EQ(res.status, 200u) << spelling << res.body;
        EXPECT_EQ(json_of(res)["id"], "known");
        EXPECT_EQ(json_of(res)["sortOrder"], 4);
    }
    const auto live = app.live();
    const auto& projects = live.projects;
    ASSERT_EQ(projects.size(), 1u);
    EXPECT_NE(projects[0].lastOpened, old_timestamp) << "the stored record is marked as opened now";
    EXPECT_EQ(projects[0].sortOrder, 4);
}

// A file, a missing path, an empty path and a path with a NUL byte all get the same 400, and
// nothing is stored or saved.
TEST(ProjectRoutes, CreateRefusesWhatIsNotAFolder) {
    TestApp app;
    test::write_file(app.dir() / "file.txt", "x");
    // The explicit length 2 keeps the NUL byte in the string. Were the path cut at that byte, it
    // would name the application's existing folder and be accepted.
    for (std::string path : {(app.dir() / "file.txt").string(), (app.dir() / "missing").string(), std::string(),
                             app.dir().string() + std::string("\0x", 2)}) {
        auto res = app.client().send(json_request("POST", "/api/projects", ordered_json{{"path", path}}.dump()));
        EXPECT_EQ(res.status, 400u) << path;
        EXPECT_EQ(res.body, R"({"error":"Path is not an existing directory"})");
    }
    EXPECT_TRUE(app.live().projects.empty());
    EXPECT_FALSE(app.saved());

    // This request carries no content type, so it is refused with 415 although its path would do.
    // With the type given, a number as path gets as far as decoding and fails there with 422.
    auto untyped = app.client().send(HttpRequest{"POST", "/api/projects", {}, R"({"path":"/"})"});
    EXPECT_EQ(untyped.status, 415u);
    auto wrong = app.client().send(json_request("POST", "/api/projects", R"({"path":5})"));
    EXPECT_EQ(wrong.status, 422u);
    EXPECT_THAT(wrong.body, HasSubstr("Failed to deserialize the JSON body into the target type"));
}

// A missing key leaves the field alone. Null clears icon and projectType but leaves name
// unchanged, and an empty string is a valid name.
TEST(ProjectRoutes, UpdateLeavesClearsOrSetsEachKey) {
    auto p = project_record("p", "/w/p", 3);
    p.name = "n";
    p.icon = "i";
    p.projectType = "t";
    p.lastOpened = old_timestamp;
    TestApp app({.document = with_projects({p})});
    auto client = app.client();
    // Every call patches the same project, so each step starts from what the previous one left.
    auto update = [&](std::string body) {
        auto res = client.send(json_request("PATCH", "/api/projects/p", std::move(body)));
        EXPECT_EQ(res.status, 200u) << res.body;
        return json_of(res);
    };

    // An empty patch changes none of the named fields but still marks the project as opened.
    auto same = update("{}");
    EXPECT_EQ(same["name"], "n");
    EXPECT_EQ(same["icon"], "i");
    EXPECT_EQ(same["projectType"], "t");
    EXPECT_NE(same["lastOpened"], old_timestamp);

    auto emptied = update(R"({"name":"","icon":null})");
    EXPECT_EQ(emptied["name"], "");
    EXPECT_TRUE(emptied["icon"].is_null());
    EXPECT_EQ(emptied["projectType"], "t");

    // The name is still "" from the step before, which shows that null did not touch it. A cleared
    // projectType loses its key, whereas the cleared icon above stayed as null.
    auto untyped = update(R"({"projectType":null,"name":null})");
    EXPECT_FALSE(untyped.contains("projectType"));
    EXPECT_EQ(untyped["name"], "");

    auto set = update(R"({"name":"z","icon":"x","projectType":"y"})");
    EXPECT_EQ(set["name"], "z");
    EXPECT_EQ(set["icon"], "x");
    EXPECT_EQ(set["projectType"], "y");
    EXPECT_EQ(set["path"], "/w/p");
    EXPECT_EQ(set["sortOrder"], 3);
    EXPECT_EQ(app.saved()->projects, app.live().projects);

    // An unknown id is answered with an empty body, not with a JSON error.
    auto unknown = client.send(json_request("PATCH", "/api/projects/nope", "{}"));
    EXPECT_EQ(unknown.status, 404u);
    EXPECT_EQ(unknown.body, "");
}

// Each listed project gets its position in the request as sortOrder, and positions of unknown ids
// are used up: b gets 0, x is skipped at 1, a gets 2. The unlisted c keeps 9.
TEST(ProjectRoutes, ReorderNumbersTheListedIds) {
    TestApp app({.document = with_projects({project_record("a", "/w/a", 7), project_record("b", "/w/b", 8),
                                            project_record("c", "/w/c", 9)})});
    auto none = app.client().send(json_request("PATCH", "/api/projects/reorder", R"({"projectIds":[]})"));
    EXPECT_EQ(none.status, 200u);
    EXPECT_FALSE(app.saved()) << "an empty list changes nothing";

    auto res = app.client().send(json_request("PATCH", "/api/projects/reorder", R"({"projectIds":["b","x","a"]})"));
    EXPECT_EQ(res.status, 200u);
    EXPECT_EQ(res.body, "");
    // The records stay where they were stored; only their numbers change, and the listing sorts by
    // them.
    EXPECT_THAT(ids_of(app.live().projects), ElementsAre("a:2", "b:0", "c:9"));
    EXPECT_THAT(ids_of(app.saved()->projects), ElementsAre("a:2", "b:0", "c:9"));
    EXPECT_THAT(listed_ids(app), ElementsAre("b", "a", "c")) << "the list shows the new order";
}

// Records what deleting asks of the terminal and git layers.
struct RecordingCleanup {
    // Session ids in the order in which they were ended.
    std::vector<std::string> killed;
    // Pairs of repository path and worktree path, in call order, failed removals included.
    std::vector<std::pair<std::string, std::string>> removed;
    // Removing the worktree at this path reports the error "boom".
    std::string failing_worktree;

    // The functions keep a pointer to this object, so it must outlive the application that calls
    // them.
    std::shared_ptr<const projects::ProjectCleanup> cleanup() {
        return std::make_shared<const projects::ProjectCleanup>(projects::ProjectCleanup{
            [this](std::string id) -> Task<void> {
                killed.push_back(std::move(id));
                co_return;
            },
            [this](std::string repo, std::string worktree) -> Task<std::expected<void, git::GitError>> {
                // The call is recorded before the failure is decided, and the path is copied, not
                // moved, because the next line still compares it.
                removed.emplace_back(repo, worktree);
                if (worktree == failing_worktree) co_return std::unexpected(git::GitError::other("boom"));
                co_return std::expected<void, git::GitError>{};
            }});
    }
};

// Deleting p also deletes c1 and c2, which name it as parent, and the sessions of all three. The
// failed removal of c1's worktree is only logged: c2 is still removed and the answer stays 204.
// The remaining q keeps its sortOrder of 2.
TEST(ProjectRoutes, DeleteTakesWorktreeChildrenAndSessionsAlong) {
    auto c1 = project_record("c1", "/w/c1", 1);
    c1.parentProjectId = "p";
    auto c2 = project_record("c2", "/w/c2", 3);
    c2.parentProjectId = "p";
    RecordingCleanup layers;
    layers.failing_worktree = "/w/c1";
    // The recorder is declared before the application and therefore destroyed after it, as its
    // captured pointer requires.
    TestApp app(
        {.document = with_projects({project_record("p", "/w/p", 0), c1, project_record("q", "/w/q", 2), c2},
                                   {session_record("s1", "p"), session_record("s2", "c1"), session_record("s3", "q"),
                                    session_record("s4", "c2"), session_record("s5", "p")}),
         .prepare = [&](AppState& state) { state.project_cleanup = layers.cleanup(); }});

    // Capturing starts before the request, since the warning is written while it is handled.
    LogCapture log;
    auto res = app.client().send(HttpRequest{"DELETE", "/api/projects/p", {}, std::nullopt});
    EXPECT_EQ(res.status, 204u);
    EXPECT_EQ(res.body, "");
    // The children's sessions go first, s2 of c1 and s4 of c2, and then p's own s1 and s5,
    // although s1 is stored before them all.
    EXPECT_THAT(layers.killed, ElementsAre("s2", "s4", "s1", "s5"));
    // The parent's path serves as the repository for each child's worktree. The parent's own
    // folder is not among the removals.
    EXPECT_THAT(layers.removed, ElementsAre(std::pair<std::string, std::string>{"/w/p", "/w/c1"},
                                            std::pair<std::string, std::string>{"/w/p", "/w/c2"}));
    EXPECT_THAT(log.all(), Contains("Failed to remove worktree at /w/c1: boom"));

    const auto live = app.live();
    const auto& projects = live.projects;
    const auto& sessions = live.sessions;
    EXPECT_THAT(ids_of(projects), ElementsAre("q:2"));
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].id, "s3");
    EXPECT_EQ(app.saved()->projects, projects);
    EXPECT_EQ(app.saved()->sessions, sessions);

    auto unknown = app.client().send(HttpRequest{"DELETE", "/api/projects/p", {}, std::nullopt});
    EXPECT_EQ(unknown.status, 404u);
    EXPECT_EQ(unknown.body, "");
}

// The routes report a failed save differently: creating answers 500 with a JSON error, updating
// answers 500 with an empty body, and reopening a known folder still answers 200.
TEST(ProjectRoutes, FailedSavesAnswer500AndKeepTheChangeInMemory) {
    auto known_dir = TempDir();
    auto known = project_record("known", fs::canonical(known_dir.path()).string(), 0);
    TestApp app({.document = with_projects({known})});
    // The configuration folder cannot be made where a file stands.
    test::write_file(app.settings_file().parent_path(), "not a folder");

    auto created = app.client().send(
        json_request("POST", "/api/projects", ordered_json{{"path", app.dir().string()}}.dump()));
    EXPECT_EQ(created.status, 500u);
    EXPECT_THAT(json_of(created)["error"].get<std::string>(), ::testing::StartsWith("Failed to create config dir: "));
    // The new project is in memory beside the known one despite the 500.
    EXPECT_EQ(app.live().projects.size(), 2u);

    auto reopened = app.client().send(json_request("POST", "/api/projects", ordered_json{{"path", known.path}}.dump()));
    EXPECT_EQ(reopened.status, 200u) << "reopening a known folder does not depend on the save";

    auto updated = app.client().send(json_request("PATCH", "/api/projects/known", R"({"name":"renamed"})"));
    EXPECT_EQ(updated.status, 500u);
    EXPECT_EQ(updated.body, "");
    // Index 0 is still the known project, because created records are appended.
    EXPECT_EQ(app.live().projects[0].name, "renamed");
}

}  // namespace
}  // namespace kestrova::test
