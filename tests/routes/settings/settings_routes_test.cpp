/*
 * Tests the settings endpoint from request to file: what GET shows and withholds, what PUT
 * accepts, and that the live document and the saved file change together or not at all. Most tests
 * talk to a TestApp over HTTP and then compare the answer with app.live() and the settings file.
 * The last one calls update_settings directly with recording services, to see which calls follow a
 * saved update and in what order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "routes/settings/services.hpp"
#include "routes/settings/settings.hpp"
#include "settings/read.hpp"
#include "settings/store.hpp"
#include "support/io_threads.hpp"
#include "support/test_app.hpp"

namespace kestrova::test {
namespace {

using nlohmann::ordered_json;

// The content type is a parameter because the endpoint decides on it before anything else counts;
// an empty one is refused like a wrong one.
HttpResponse put(HttpClient& c, const std::string& body, const std::string& type = "application/json") {
    return c.send({"PUT", "/api/settings", {{"content-type", type}}, body});
}

TEST(SettingsRoutes, GetAnswersTheDocumentWithoutSecrets) {
    auto doc = settings::default_settings();
    doc.vapidPublicKey = "public";
    doc.vapidPrivateKey = "private";
    doc.vapidContact = "mailto:me@example.com";
    doc.pushSubscriptions.push_back({"https://push.example/1", {"p256dh", "auth"}});
    // The last value is the stored password, and its text is searched for in the answer below.
    doc.sshTunnelConfig = settings::SshTunnelConfig{"jump", 22, "me", "protected"};
    TestApp app({.document = doc});
    auto c = app.client();
    auto res = c.get("/api/settings");
    ASSERT_EQ(res.status, 200u);
    EXPECT_EQ(res.header("content-type"), "application/json");
    auto answer = ordered_json::parse(res.body);
    EXPECT_EQ(answer["vapidPublicKey"], "public");
    EXPECT_EQ(answer["vapidContact"], "mailto:me@example.com");
    for (const char* hidden : {"accessKeyHash", "sessionSecret", "vapidPrivateKey", "pushSubscriptions"})
        EXPECT_FALSE(answer.contains(hidden)) << hidden;
    // Comparing the whole object makes any extra key fail, a password key included.
    EXPECT_EQ(answer["sshTunnelConfig"], (ordered_json{{"host", "jump"}, {"port", 22}, {"username", "me"}}));
    // The search through the raw text would also find the password under some other key.
    EXPECT_EQ(res.body.find("protected"), std::string::npos);
}

TEST(SettingsRoutes, GetAnswersFloatsAsTheFileHoldsThem) {
    // The numbers are spelled in ways a parse and a plain dump may change: nlohmann would write
    // 0.00001 as 1e-05.
    const std::string file = R"({
  "lastLayout": {"ratio": 0.00001, "tiny": 1e-6, "big": 1e+16, "whole": 2.0, "list": [0.5, -2.5e-7]},
  "projectLayouts": {"p1": {"split": 0.0001}},
  "terminal": {"lineHeight": 1.25},
  "databaseErLayouts": {"c1": [{"id": "t", "x": 0.00001, "y": -1e-6}]}
})";
    auto doc = settings::read_settings_text(file);
    ASSERT_TRUE(doc);
    TestApp app({.document = std::move(*doc)});
    auto res = app.client().get("/api/settings");
    ASSERT_EQ(res.status, 200u);
    // The check is on text, since parsed numbers would compare equal whatever their spelling.
    for (const char* held :
         {R"("lastLayout":{"ratio":0.00001,"tiny":1e-6,"big":1e+16,"whole":2.0,"list":[0.5,-2.5e-7]})",
          R"("projectLayouts":{"p1":{"split":0.0001}})", R"("lineHeight":1.25)",
          R"("databaseErLayouts":{"c1":[{"id":"t","x":0.00001,"y":-1e-6}]})"})
        EXPECT_NE(res.body.find(held), std::string::npos) << held << "\n" << res.body;
}

TEST(SettingsRoutes, EmptyUpdateSavesAndDropsTheLayouts) {
    auto doc = settings::default_settings();
    doc.lastLayout = record::RawJson(ordered_json{{"tree", 1}});
    doc.projectLayouts = record::RawJson(ordered_json{{"p", 2}});
    TestApp app({.document = doc});
    auto c = app.client();
    // Makes sure the layouts are there to begin with, or their absence after the update would
    // prove nothing.
    ASSERT_TRUE(c.get("/api/settings").body.find("lastLayout") != std::string::npos);
    // The body names no key at all, yet both layouts go, from the answer as well as from the file.
    auto res = put(c, "{}");
    ASSERT_EQ(res.status, 200u) << res.body;
    EXPECT_EQ(res.body.find("lastLayout"), std::string::npos);
    EXPECT_EQ(res.body.find("projectLayouts"), std::string::npos);
    EXPECT_EQ(res.body, c.get("/api/settings").body);
    auto saved = read_file(app.settings_file());
    EXPECT_EQ(saved.find("lastLayout"), std::string::npos);
    // Reading the file back must give the document in memory, so nothing is lost on the way to
    // disk.
    EXPECT_EQ(settings::load_settings(app.settings_file()).value(), app.live());
}

TEST(SettingsRoutes, RefusedBodiesChangeAndWriteNothing) {
    TestApp app;
    auto c = app.client();
    const auto before = c.get("/api/settings").body;
    struct Case {
        HttpResponse res;
        unsigned status;
        std::string prefix;
    };
    // The requests run while this array is being filled, in the order written, so all of them are
    // over before the first check. The order of the statuses shows the stages: 415 for the type,
    // 413 for the size, 400 for text that is not JSON, 422 for JSON of the wrong shape or with a
    // repeated key, and 400 again for a value out of range.
    const Case cases[] = {
        {put(c, "{\"tabDelayMs\": 5}", "text/plain"), 415, "Expected request with `Content-Type: application/json`"},
        {put(c, "{\"tabDelayMs\": 5}", ""), 415, "Expected request with `Content-Type: application/json`"},
        {put(c, "{\"tabDelayMs\": " + std::string(3'000'000, ' ') + "5}"), 413,
         "Failed to buffer the request body: length limit exceeded"},
        {put(c, "{\"tabDelayMs\": 5"), 400, "Failed to parse the request body as JSON: "},
        {put(c, "{\"tabDelayMs\": 5} x"), 400, "Failed to parse the request body as JSON: "},
        {put(c, "{\"tabDelayMs\": \"5\"}"), 422, "Failed to deserialize the JSON body into the target type: "},
        {put(c, "{\"tabDelayMs\": 5, \"tabDelayMs\": 6}"), 422,
         "Failed to deserialize the JSON body into the target type: "},
        {put(c, "{\"projects\": [{\"id\": \"p\"}]}"), 422,
         "Failed to deserialize the JSON body into the target type: projects[0]"},
        {put(c, "[\"sh\", 5]"), 422, "Failed to deserialize the JSON body into the target type: "},
        {put(c, "{\"tabDelayMs\": 5, \"goalAgent\": {\"defaultMaxIterations\": 0}}"), 400,
         "goalAgent.defaultMaxIterations must be in 1..=1000 (got 0)"},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(k.res.status, k.status) << k.prefix;
        EXPECT_TRUE(k.res.body.starts_with(k.prefix)) << k.res.body;
        EXPECT_EQ(k.res.header("content-type"), "text/plain; charset=utf-8") << k.prefix;
    }
    // One comparison covers all the refused bodies, since a change made by any of them would still
    // show here.
    EXPECT_EQ(c.get("/api/settings").body, before);
    // A fresh app has no settings file until its first saved update, so a file here would mean
    // that a refused body was written.
    EXPECT_FALSE(std::filesystem::exists(app.settings_file()));

    // A body of exactly the limit is read.
    std::string exact = "{\"tabDelayMs\": 5}";
    // The blanks go in behind the opening brace, where JSON allows them. The text has 17 bytes, so
    // 2,097,135 blanks bring it to exactly 2,097,152.
    exact.insert(1, std::string(2'097'152 - exact.size(), ' '));
    auto res = put(c, exact);
    EXPECT_EQ(res.status, 200u);
    // Types with a +json suffix count as JSON, and so does a type with a charset behind it.
    EXPECT_EQ(put(c, "{\"tabDelayMs\": 6}", "application/merge-patch+json").status, 200u);
    EXPECT_EQ(put(c, "{\"tabDelayMs\": 7}", "application/json; charset=utf-8").status, 200u);
    EXPECT_EQ(app.live().tabDelayMs, 7u);
}

// A refusal half-way through the body leaves nothing of it applied, unlike
// the keys-before-the-refusal behaviour the update would otherwise have.
TEST(SettingsRoutes, AnUpdateRefusedHalfWayAppliesNothing) {
    TestApp app;
    auto c = app.client();
    // A first good update creates the file, so there is a saved state to compare with.
    ASSERT_EQ(put(c, R"({"terminalShell": "bash"})").status, 200u);
    const auto saved = read_file(app.settings_file());
    // The shell and the agent id are both acceptable and stand before the bad count, so they would
    // show up if the update were applied key by key to the live document.
    auto res = put(c, R"({"terminalShell": "pwsh.exe", "goalAgent": {"agentId": "judge", "defaultMaxIterations": 0}})");
    EXPECT_EQ(res.status, 400u);
    EXPECT_EQ(res.body, "goalAgent.defaultMaxIterations must be in 1..=1000 (got 0)");
    auto doc = app.live();
    EXPECT_EQ(doc.terminalShell, "bash");
    EXPECT_FALSE(doc.goalAgent.agentId);
    EXPECT_EQ(read_file(app.settings_file()), saved);
}

TEST(SettingsRoutes, AnUnsavedUpdateAppliesNothing) {
    TestApp app;
    auto c = app.client();
    ASSERT_EQ(put(c, R"({"tabDelayMs": 1})").status, 200u);
    const auto before = c.get("/api/settings").body;
    std::filesystem::remove(app.settings_file());
    // A rename cannot put a file over a directory, whatever rights the user has, so saving fails
    // at its last step. The number 21 is the Linux code for that error.
    std::filesystem::create_directory(app.settings_file());
    auto res = put(c, R"({"tabDelayMs": 2})");
    EXPECT_EQ(res.status, 500u);
    EXPECT_EQ(res.body, "Failed to rename settings file: Is a directory (os error 21)");
    // The new value may go live only once the save has succeeded, so the old one must still be
    // answered.
    EXPECT_EQ(c.get("/api/settings").body, before);
}

TEST(SettingsRoutes, ConcurrentUpdatesLeaveTheNewestDocument) {
    TestApp app;
    // That makes 120 updates, up to eight of them at a time.
    constexpr int clients = 8, updates = 15;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // The thread takes its number by value because the loop variable moves on; the failure counter
    // is shared, hence atomic.
    for (int t = 0; t < clients; ++t)
        threads.emplace_back([&, t] {
            auto c = app.client();
            for (int i = 0; i < updates; ++i) {
                // Update i sends i + 1 projects, so documents grow and a client's last one has 15.
                std::string projects = "[";
                for (int p = 0; p <= i; ++p)
                    projects += std::string(p ? "," : "") + R"({"id": "t)" + std::to_string(t) + "-" +
                                std::to_string(p) +
                                R"(", "path": "/x", "name": "n", "createdAt": "c", "lastOpened": "o"})";
                projects += "]";
                // The number tells the updates apart: client 3 sends 3004 in its update 4.
                auto body = R"({"tabDelayMs": )" + std::to_string(t * 1000 + i) + R"(, "projects": )" + projects + "}";
                if (put(c, body).status != 200) ++failures;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    auto live = app.live();
    // If an older save could land after a newer one, the file would differ from the live document.
    EXPECT_EQ(settings::load_settings(app.settings_file()).value(), live);
    // Each client waits for an answer before it sends again, so the last update of all is the last
    // one of some client, and that holds 15 projects.
    EXPECT_EQ(live.projects.size(), std::size_t(updates));
    // Temporary files from saving must not be left beside the settings file.
    for (const auto& e : std::filesystem::directory_iterator(app.config_dir()))
        EXPECT_EQ(e.path().filename(), "settings.json");
}

// The tunnel manager and the client-tool runner hear about every saved update.
TEST(SettingsRoutes, SavedUpdatesReachTheTunnelsAndTheClientTools) {
    auto doc = settings::default_settings();
    for (const char* id : {"a", "b", "c"}) doc.sshTunnelRules.push_back({id, id, "local", 0, "localhost", 0, false});
    // Distinct ports keep the rules valid, since two local rules may not share one.
    for (std::size_t i = 0; i < 3; ++i) doc.sshTunnelRules[i].localPort = std::uint16_t(8000 + i);
    TestApp app({.document = doc});
    std::vector<std::string> calls;
    // The context works on the app's own settings, while the three services set below replace the
    // standalone ones and write each call into one list, which keeps their order across services.
    routes::settings::SettingsContext ctx{app.state().settings, routes::settings::standalone_update_services()};
    auto& services = ctx.update_services;
    services.stop_all_tunnels = [&]() -> Task<void> {
        calls.push_back("stop all");
        co_return;
    };
    services.stop_tunnel = [&](std::string id) -> Task<void> {
        calls.push_back("stop " + id);
        co_return;
    };
    services.set_cli_tools_config = [&](settings::CliToolsConfig tools) -> Task<void> {
        // A dash stands for no override, so that case can be told apart in the list.
        calls.push_back("tools " + tools.psqlPathOverride.value_or("-"));
        co_return;
    };
    // Skips the HTTP server but not the content type check, so the header has to be set.
    auto update = [&](std::string body) {
        auto req = http::Request::make("PUT", "/api/settings", std::move(body));
        req.headers.set("content-type", "application/json");
        return run_task([&]() { return routes::settings::update_settings(ctx, req); });
    };
    EXPECT_EQ(update(R"({"sshTunnelRules": [{"id": "b", "label": "b", "direction": "local", "localPort": 8001,
                                             "remotePort": 1}], "databaseCliTools": {"psqlPathOverride": "/p"}})")
                  .status,
              200u);
    // Of the stored rules a, b and c the update keeps b. The other two are stopped in their stored
    // order, and the tools hear last.
    EXPECT_EQ(calls, (std::vector<std::string>{"stop a", "stop c", "tools /p"}));
    calls.clear();
    EXPECT_EQ(update(R"({"sshTunnelConfig": null})").status, 200u);
    // Clearing the tunnel configuration stops everything with one call. The tools still get /p,
    // which the first update left in the document.
    EXPECT_EQ(calls, (std::vector<std::string>{"stop all", "tools /p"}));
    calls.clear();
    EXPECT_EQ(update(R"({"goalAgent": {"defaultMaxIterations": 0}})").status, 400u);
    // A refused update reaches none of the services.
    EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace kestrova::test
