/*
 * Starts a TestApp whose settings name a Python script as an ACP agent, and gives it an
 * AcpManager, so that a test can drive agent sessions over HTTP and WebSocket. The helpers agree
 * on the ids "fake" and "p1", which LiveApp's document ties together. Requests go through the
 * app's port, while manager() reaches the same manager directly.
 */
#pragma once

// The application with a live agent session manager: the scripted fake agent
// (tests/fixtures/fake_agent.py) configured as agent "fake" and a project "p1".

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "acp_manager/manager.hpp"
#include "app/agent_manager_services.hpp"
#include "support/session_fixture.hpp"
#include "support/test_paths.hpp"
#include "support/ws_frames.hpp"

namespace kestrova::test {

inline settings::AgentEntry fake_agent(const ordered_json& scenario, std::string id = "fake") {
    settings::AgentEntry agent;
    agent.id = std::move(id);
    agent.name = "Fake agent";
    agent.mode = "acp";
    agent.command = "/usr/bin/python3";
    // The whole scenario travels as one JSON argument after the script's path, so no file has to
    // be written for it.
    agent.args = {kestrova::test::source_dir().string() + "/tests/fixtures/fake_agent.py", scenario.dump()};
    return agent;
}

// Refers to the project and agent that LiveApp::document sets up; a tab for another agent has to
// change agentId afterwards.
inline settings::SettingsSession agent_tab(std::string id) {
    auto tab = session(std::move(id), "p1");
    tab.connectionMode = "acp";
    tab.agentId = "fake";
    return tab;
}

class LiveApp {
public:
    // `scenario`: what the fake agent does (see fake_agent.py); `tabs`: the
    // session records the document starts with.
    // `options`: the session manager's limits.
    explicit LiveApp(const ordered_json& scenario, std::vector<settings::SettingsSession> tabs = {},
                     std::vector<settings::AgentEntry> more_agents = {}, acp_manager::ManagerOptions options = {})
        : app({.document = document(scenario, folder.path().string(), std::move(tabs), std::move(more_agents)),
               .prepare = [this, options](AppState& state) {
                   // The services get the app's own settings, so the manager works on the same
                   // ones as the app. `options` is captured by value and does not depend on the
                   // constructor's argument staying alive.
                   state.acp_manager = std::make_shared<acp_manager::AcpManager>(
                       io.executor(), std::make_shared<kestrova::app::SettingsManagerServices>(state.settings),
                       options);
               }}) {}

    acp_manager::AcpManager& manager() { return *app.state().acp_manager; }
    HttpClient client() const { return app.client(); }
    std::uint16_t port() const { return app.port(); }

    // POST /api/acp/spawn for the fake agent in project p1.
    HttpResponse spawn(const std::string& session_id, const std::string& agent = "fake") {
        ordered_json body{{"sessionId", session_id}, {"projectId", "p1"}, {"agentId", agent}};
        return client().send(json_request("POST", "/api/acp/spawn", body.dump()));
    }
    ordered_json status(const std::string& session_id) {
        // The HTTP status is not checked; a body that is not JSON makes parse throw.
        return ordered_json::parse(client().get("/api/acp/" + session_id + "/status").body);
    }
    std::string socket_path(const std::string& session_id, std::optional<std::uint64_t> after_seq = {}) const {
        std::string path = "/api/acp/" + session_id + "/ws";
        // An `after_seq` of 0 is still sent, as only an absent one is left out: "s1" with 5 gives
        // /api/acp/s1/ws?after_seq=5.
        if (after_seq) path += "?after_seq=" + std::to_string(*after_seq);
        return path;
    }

    // The order matters: `app` is built from the folder's path and its manager from io's executor,
    // so both come before it and are destroyed after it.
    IoThreads io{2};
    TempDir folder;
    TestApp app;

private:
    static settings::AppSettings document(const ordered_json& scenario, std::string folder,
                                          std::vector<settings::SettingsSession> tabs,
                                          std::vector<settings::AgentEntry> more_agents) {
        // Projects and sessions replace the defaults, while agents are added after those
        // default_settings() lists.
        auto doc = settings::default_settings();
        doc.projects = {project("p1", std::move(folder), "First")};
        doc.agents.push_back(fake_agent(scenario));
        for (auto& agent : more_agents) doc.agents.push_back(std::move(agent));
        doc.sessions = std::move(tabs);
        return doc;
    }
};

}  // namespace kestrova::test
