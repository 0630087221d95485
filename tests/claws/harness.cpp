/*
 * Builds a claw manager over real agent processes that run a scripted Python agent, and turns its
 * coroutine calls into blocking ones for tests. Each wrapper posts work to the io executor and
 * waits on the future, so call it from the test's thread: a waiting pool thread is one the work
 * may need. The constructor makes settings, session manager and scheduler before the claw manager
 * that takes them, and the destructor stops the claws before releasing the managers.
 */
#include "harness.hpp"

#include <fstream>

#include "support/process_probe.hpp"
#include "support/test_paths.hpp"

namespace kestrova::claws::test {

Json agent_scenario(const std::filesystem::path& pid_file) {
    Json scenario;
    scenario["pid_file"] = pid_file.string();
    scenario["on_prompt"] = Json::array({Json{{"echo", "echo:"}}});
    // An empty step list gives a turn that succeeds with an empty answer, while "exit" ends the
    // agent process itself, which the claw manager sees as a crash.
    scenario["by_prompt"] = Json{
        {"crash", Json::array({Json{{"exit", 3}}})},
        {"hang", Json::array({Json{{"hang", true}}})},
        {"fail", Json::array({Json{{"fail", "model overloaded"}}})},
        {"silent", Json::array()},
    };
    return scenario;
}

ClawHarness::ClawHarness() {
    std::filesystem::create_directories(project);
    settings::AppSettings document;
    settings::AgentEntry agent;
    agent.id = "fake";
    agent.name = "Fake agent";
    agent.command = "python3";
    // The whole script travels as one JSON argument. Its pid file is the same path that agent_pids
    // reads back.
    agent.args = {kestrova::test::source_dir().string() + "/tests/fixtures/fake_agent.py",
                  agent_scenario(folder / "pids").dump()};
    document.agents = {agent};
    settings::SettingsProject p1;
    p1.id = "p1";
    p1.name = "Project one";
    p1.path = project.string();
    document.projects = {p1};
    // Tests start with no claws, whatever a default-built AppSettings holds.
    document.claws.clear();
    settings = std::make_shared<settings::SettingsHandle>(std::move(document), folder / "settings.json");

    acp_manager::ManagerOptions acp_options;
    acp_options.history_dir = folder / "acp-history";
    std::filesystem::create_directories(*acp_options.history_dir);
    acp_options.log = [](const std::string&) {};
    acp = std::make_shared<acp_manager::AcpManager>(io.executor(), std::make_shared<QuietServices>(), acp_options);

    ClawOptions options;
    options.poll_interval = std::chrono::milliseconds(10);
    options.keep_alive_delay = std::chrono::milliseconds(20);
    // Both managers must be given the same agent history folder.
    options.agent_history_dir = acp_options.history_dir;
    scheduler = std::make_shared<cron::Scheduler>(io.executor());
    scheduler->start();
    claws = std::make_shared<ClawManager>(io.executor(), acp, settings, scheduler, std::make_shared<NoTelegram>(),
                                          options);
}

ClawHarness::~ClawHarness() {
    std::vector<std::string> ids;
    for (const auto& [definition, status] : spawn_future(io.executor(), [this] { return claws->list_claws(); }).get())
        ids.push_back(definition.id);
    // Stopping comes before the resets so that agents end while the manager and the executor still
    // work. io is the first member and so is destroyed last, after everything built on its
    // executor.
    for (const auto& id : ids) stop(id);
    claws.reset();
    acp.reset();
}

settings::ClawDefinition ClawHarness::claw(const std::string& id) const {
    settings::ClawDefinition definition;
    definition.id = id;
    definition.name = "Claw " + id;
    definition.agentId = "fake";
    definition.projectId = "p1";
    definition.createdAt = "2026-01-01 00:00:00";
    return definition;
}

void ClawHarness::add_claw(settings::ClawDefinition definition) {
    // The wait covers the whole coroutine, including the end of the write handle's scope, so a
    // start right after this finds the new definition.
    spawn_future(io.executor(), [this, definition]() -> Task<void> {
        auto doc = co_await settings->write();
        doc->claws.push_back(definition);
    }).get();
}

std::expected<void, ClawError> ClawHarness::start(const std::string& id) {
    return spawn_future(io.executor(), [this, id] { return claws->start_claw(id); }).get();
}

void ClawHarness::stop(const std::string& id) {
    spawn_future(io.executor(), [this, id] { return claws->stop_claw(id); }).get();
}

std::expected<ClawResponse, ClawError> ClawHarness::trigger(const std::string& id, const std::string& payload) {
    return spawn_future(io.executor(), [this, id, payload] { return claws->trigger_claw(id, payload, "api"); }).get();
}

bool ClawHarness::wait_status(const std::string& id, const std::string& word) {
    return eventually([&] {
        // There is no status before the first start; that counts as "not yet". Since this polls, a
        // short-lived status can be missed.
        auto now = status(id);
        return now && now->status == word;
    });
}

std::vector<pid_t> ClawHarness::agent_pids() const {
    std::vector<pid_t> out;
    // Before the first agent starts the file may not exist; the stream then reads nothing and the
    // list is empty.
    std::ifstream in(folder / "pids");
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) out.push_back(static_cast<pid_t>(std::stol(line)));
    return out;
}

bool ClawHarness::agents_gone() const {
    // With no recorded pids this returns true, so it proves something only after an agent has
    // started.
    for (pid_t pid : agent_pids())
        if (!kestrova::test::process_gone(pid)) return false;
    return true;
}

std::vector<std::filesystem::path> ClawHarness::history_files(const std::string& name) const {
    std::vector<std::filesystem::path> out;
    // With an error code a missing folder gives an empty list instead of an exception.
    std::error_code ec;
    // A record being written is a hidden temporary file until it is linked to its name.
    for (const auto& entry : std::filesystem::directory_iterator(project / ".claw" / "history" / name, ec))
        if (!entry.path().filename().string().starts_with(".")) out.push_back(entry.path());
    // Directory order is unspecified; sorting makes the indexes used by tests repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace kestrova::claws::test
