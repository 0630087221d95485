#pragma once

// The application with live agent sessions and goals: agent "target" plays the
// target session s1 of project p1, agent "judge" the goal agents; both are
// the scripted fake agent (tests/fixtures/fake_agent.py).

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "acp_manager/manager.hpp"
#include "app/agent_manager_services.hpp"
#include "goals/manager.hpp"
#include "support/eventually.hpp"
#include "support/live_agent_app.hpp"
#include "support/process_probe.hpp"

namespace kestrova::test {

// A judge reply: one message chunk holding the action.
inline ordered_json says(const std::string& text) { return ordered_json::array({{{"say", text}}}); }
inline ordered_json action(const std::string& type, const std::string& body) {
    return says("<action type=\"" + type + "\">" + body + "</action>");
}
// A rule of the fake agent's script: prompts that contain `text` get `replies` in order.
inline ordered_json rule(const std::string& text, ordered_json replies) {
    return {{"contains", text}, {"replies", std::move(replies)}};
}

struct GoalAppOptions {
    ordered_json judge;                                             // the judge agent's scenario
    settings::AppSettings document = settings::default_settings();  // agents, project and tab are added
    goals::GoalOptions limits;
};

class GoalApp {
public:
    explicit GoalApp(GoalAppOptions options) : app(app_options(options, folder.path().string(), io)) {}
    // As the server's shutdown: loops end before the runtime goes.
    ~GoalApp() {
        spawn_future(io.executor(), [manager = app.state().goal_manager]() { return manager->shutdown(); }).get();
    }

    HttpClient client() const { return app.client(); }
    acp_manager::AcpManager& manager() { return *app.state().acp_manager; }
    goals::GoalManager& goal_manager() { return *app.state().goal_manager; }

    HttpResponse spawn_target(const std::string& id = "s1") {
        ordered_json body{{"sessionId", id}, {"projectId", "p1"}, {"agentId", "target"}};
        return client().send(json_request("POST", "/api/acp/spawn", body.dump()));
    }
    HttpResponse start(const ordered_json& body, const std::string& target = "s1") {
        return client().send(json_request("POST", "/api/sessions/" + target + "/goal/start", body.dump()));
    }
    // The target's turn, as a browser would start it.
    void prompt_target(const std::string& text, const std::string& target = "s1") {
        auto sender = manager().get_command_sender(target);
        ASSERT_TRUE(sender);
        ASSERT_TRUE(sender->blocking_send(acp_manager::AcpCommand::Prompt{text, {}}));
    }
    ordered_json goal(const std::string& target = "s1") {
        return ordered_json::parse(client().get("/api/sessions/" + target + "/goal").body);
    }
    // The record once its status is no longer "active"; null when that never comes.
    ordered_json ended_goal(const std::string& target = "s1") {
        ordered_json last;
        eventually([&] {
            last = goal(target);
            return last.is_object() && last["status"] != "active";
        });
        return last;
    }

    IoThreads io{2};
    TempDir folder;
    TestApp app;

private:
    static TestAppOptions app_options(GoalAppOptions& options, std::string folder, IoThreads& io) {
        auto& doc = options.document;
        doc.projects = {project("p1", std::move(folder), "First")};
        ordered_json target = {{"on_prompt", says("working on it")}};
        doc.agents = {fake_agent(target, "target"), fake_agent(options.judge, "judge")};
        doc.sessions = {agent_tab("s1")};
        doc.sessions.back().agentId = "target";
        TestAppOptions out;
        out.document = std::move(doc);
        out.prepare = [&io, limits = options.limits](AppState& state) {
            state.acp_manager = std::make_shared<acp_manager::AcpManager>(
                io.executor(), std::make_shared<app::SettingsManagerServices>(state.settings));
            state.goal_manager = std::make_shared<goals::GoalManager>(
                io.executor(), goals::GoalStore{state.settings, state.acp_manager}, limits);
        };
        return out;
    }
};

inline ordered_json start_body(ordered_json criteria, std::uint32_t max_iterations = 10) {
    return {{"composerText", ""},
            {"successCriteriaList", std::move(criteria)},
            {"agentId", "judge"},
            {"maxIterations", max_iterations}};
}

}  // namespace kestrova::test
