// Goals across a restart of the server binary: the shutdown ends the judging
// agent but keeps the goal active; the next start resumes it, and ends it
// when its target session did not come back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "settings/app_settings.hpp"
#include "settings/store.hpp"
#include "support/eventually.hpp"
#include "support/http_client.hpp"
#include "support/process_probe.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// The scenario travels to the Python script as JSON text in its second argument. The name is
// copied from agent.id, because `id` has already been moved from.
settings::AgentEntry scripted_agent(std::string id, const ordered_json& scenario) {
    settings::AgentEntry agent;
    agent.id = std::move(id);
    agent.name = agent.id;
    agent.mode = "acp";
    agent.command = "/usr/bin/python3";
    agent.args = {source_dir().string() + "/tests/fixtures/fake_agent.py", scenario.dump()};
    return agent;
}

ordered_json goal_of(HttpClient& client) { return ordered_json::parse(client.get("/api/sessions/s1/goal").body); }

TEST(GoalRestart, ShutdownEndsTheJudgeAndTheNextStartResumesTheGoal) {
    // `home` outlives both servers and carries the settings from one to the other; `marks` holds
    // the judge's pid file and doubles as the project folder.
    TempDir home;
    TempDir marks;
    const auto pidfile = marks.path() / "judge.pid";
    auto doc = settings::default_settings();
    settings::SettingsProject project;
    project.id = "p1";
    project.name = "p1";
    project.path = marks.path().string();
    doc.projects = {project};
    // The target answers at once, while the judge sleeps on its prompt. It is therefore still
    // running at the shutdown, and its end has to come from the server.
    doc.agents = {scripted_agent("target", {{"on_prompt", ordered_json::array({{{"say", "working"}}})}}),
                  scripted_agent("judge", {{"pid_file", pidfile.string()}, {"on_prompt", {{{"sleep", 600}}}}})};
    const auto config = home.path() / ".config" / "kestrova";
    // The settings have to be in place before the first server starts, as it finds the project and
    // both agents there.
    fs::create_directories(config);
    ASSERT_TRUE(settings::save_settings(doc, config / "settings.json"));

    {
        // The block ends this server before the second one starts on the same home directory.
        ServerProcess server({.home = home.path()});
        HttpClient client(server.port());
        ordered_json spawn{{"sessionId", "s1"}, {"projectId", "p1"}, {"agentId", "target"}};
        ASSERT_EQ(client.send(json_request("POST", "/api/acp/spawn", spawn.dump())).status, 200u);
        ordered_json start{{"composerText", ""},
                           {"successCriteria", "done"},
                           {"agentId", "judge"},
                           {"maxIterations", 3},
                           {"projectId", "p1"}};
        auto started = client.send(json_request("POST", "/api/sessions/s1/goal/start", start.dump()));
        ASSERT_EQ(started.status, 200u) << started.body;
        // Two things have to be true before the shutdown: the judge process has written its pid,
        // and the goal names its connection. Stopping earlier could miss the case under test.
        ASSERT_TRUE(eventually([&] { return pid_in(pidfile).has_value(); }));
        ASSERT_TRUE(eventually([&] { return goal_of(client)["goalAgentConnectionId"] == "goal-s1-0"; }));
        EXPECT_EQ(server.stop(15), 0);
        EXPECT_TRUE(eventually([&] { return process_gone(*pid_in(pidfile)); }));
    }
    // Read from the file after the server has ended, so this is what the next start will find.
    auto saved = settings::load_settings(config / "settings.json");
    ASSERT_TRUE(saved);
    ASSERT_TRUE(saved->sessionGoals.contains("s1"));
    EXPECT_EQ(saved->sessionGoals.find("s1")->second.status, settings::GoalStatus::active);

    // The target session is not started again before the resume pass runs.
    ServerProcess again({.home = home.path()});
    HttpClient client(again.port());
    ordered_json ended;
    // The goal may still be active right after the start, so it is polled until the resume pass
    // has dealt with it. `ended` keeps the last answer for the checks below.
    ASSERT_TRUE(eventually([&] {
        ended = goal_of(client);
        return ended["status"] != "active";
    }));
    EXPECT_EQ(ended["status"], "cancelled");
    EXPECT_EQ(ended["terminationReason"], "target_session_missing");
    // An ended goal must not go on naming a judge from before the restart.
    EXPECT_TRUE(ended["goalAgentConnectionId"].is_null());
}

}  // namespace
}  // namespace kestrova::test
