/*
 * Gives the claw route tests a ready app and short helpers for talking to it over HTTP. The
 * constructor writes a settings document with one agent and one project, and the prepare hook puts
 * an acp manager and a claw manager into the app state, both running on the fixture's own threads.
 * Tests then go through post, get and create, so requests pass through the same routes a client
 * would use. On the way out the destructor stops the claws while the app can still answer.
 */
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "acp_manager/manager.hpp"
#include "app/app_state.hpp"
#include "claws/manager.hpp"
#include "cron/scheduler.hpp"
#include "support/eventually.hpp"
#include "support/io_threads.hpp"
#include "support/test_app.hpp"
#include "support/test_paths.hpp"

namespace kestrova::test {

using Json = nlohmann::ordered_json;

// Answers each callback at once with defaults, no sound or success, so the acp manager runs
// without real settings or session records behind it.
class QuietServices : public acp_manager::ManagerServices {
public:
    Task<acp_manager::PermissionSettings> permission_settings(std::optional<std::string>) override {
        co_return acp_manager::PermissionSettings{};
    }
    Task<std::optional<std::string>> prompt_end_sound() override { co_return std::nullopt; }
    void play_notification(std::string) override {}
    Task<std::expected<void, settings::SettingsError>> remove_session_records(std::string) override {
        co_return std::expected<void, settings::SettingsError>();
    }
};

// The app with a claw manager over the fake agent, which echoes each prompt,
// except "hang" (never answered) and "fail" (answered with an error).
struct ClawApp {
    ClawApp() {
        std::filesystem::create_directories(project.path());
        TestApp::Options options;
        settings::AgentEntry agent;
        agent.id = "fake";
        agent.name = "Fake agent";
        agent.command = "python3";
        Json scenario;
        scenario["on_prompt"] = Json::array({Json{{"echo", "echo:"}}});
        scenario["by_prompt"] = Json{{"hang", Json::array({Json{{"hang", true}}})},
                                     {"fail", Json::array({Json{{"fail", "model overloaded"}}})}};
        agent.args = {source_dir().string() + "/tests/fixtures/fake_agent.py", scenario.dump()};
        options.document.agents = {agent};
        settings::SettingsProject p1;
        p1.id = "p1";
        p1.name = "Project one";
        p1.path = project.path().string();
        options.document.projects = {p1};
        // The hook captures this and uses io and project's siblings directly, so it relies on the
        // fixture staying at one address while the app is built.
        options.prepare = [this](AppState& state) {
            acp_manager::ManagerOptions acp_options;
            acp_options.log = [](const std::string&) {};
            state.acp_manager = std::make_shared<acp_manager::AcpManager>(
                io.executor(), std::make_shared<QuietServices>(), acp_options);
            claws::ClawOptions claw_options;
            // A short poll keeps the tests that wait for queued prompts quick.
            claw_options.poll_interval = std::chrono::milliseconds(10);
            state.claw_manager = std::make_shared<claws::ClawManager>(
                io.executor(), state.acp_manager, state.settings, std::make_shared<cron::Scheduler>(io.executor()),
                std::make_shared<claws::NoTelegram>(), claw_options);
        };
        app.emplace(std::move(options));
    }
    // Stopping comes before any member is destroyed, so a claw still held up by a "hang" prompt
    // does not outlive its test.
    ~ClawApp() {
        for (const auto& claw : app->live().claws) post("/api/claws/" + claw.id + "/stop");
    }

    HttpResponse post(const std::string& target, std::optional<std::string> body = std::nullopt) {
        if (body) return app->client().send(json_request("POST", target, *body));
        return app->client().send(HttpRequest{"POST", target, {}, std::nullopt});
    }
    HttpResponse get(const std::string& target) { return app->client().get(target); }

    // Creates a claw from the body's keys besides agent "fake"; answers its id.
    std::string create(const std::string& name, const std::string& more = "", const std::string& project_id = "p1") {
        // The name goes through Json so quotes and newlines are escaped; project_id and more are
        // pasted in as they are and must already be valid JSON text.
        std::string body = R"({"name":)" + Json(name).dump() + R"(,"agentId":"fake","projectId":")" + project_id +
                           "\"" + (more.empty() ? "" : "," + more) + "}";
        auto created = post("/api/claws", body);
        EXPECT_EQ(created.status, 201u) << created.body;
        // Parsing without exceptions turns a bad answer into a non-object, so a failed create
        // yields "" plus the failed expectation above instead of a throw.
        auto definition = Json::parse(created.body, nullptr, false);
        return definition.is_object() ? definition.value("id", "") : "";
    }

    // Members are destroyed in reverse order, so the app goes first, then the project folder, and
    // the threads that served them last.
    IoThreads io{2};
    TempDir project;
    std::optional<TestApp> app;
};

}  // namespace kestrova::test
