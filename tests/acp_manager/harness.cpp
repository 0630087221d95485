/*
 * Lets a plain test thread drive a real AcpManager that runs a scripted Python agent. Work that
 * returns a task is started on the harness's own I/O threads while the caller blocks on the
 * future, so these methods belong on the test thread and not on an I/O thread. What the agent saw
 * comes back through a file of JSON lines, and what the manager did through the captured log. A
 * test usually spawns first, then sends commands, then waits for a record, an event or a log line.
 */
#include "harness.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "support/pattern.hpp"
#include "util/channel.hpp"

namespace kestrova::acp_manager::test {

// A missing file gives an empty list. A line that does not parse is skipped, so reading while the
// agent is halfway through writing one does no harm and a later call picks it up whole.
std::vector<Json> records(const std::filesystem::path& file) {
    std::vector<Json> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        auto value = Json::parse(line, nullptr, false);
        if (!value.is_discarded()) out.push_back(std::move(value));
    }
    return out;
}

// The first matching line wins, so an id spawned twice yields the pid found first. "process
// spawned id=td pid=4711" gives 4711.
std::uint32_t agent_pid(const Lines& log, const std::string& id) {
    const std::string line = "process spawned id=" + id + " pid=([0-9]+)";
    for (const auto& l : log.all())
        if (auto m = kestrova::test::search_groups(l, line)) return static_cast<std::uint32_t>(std::stoul((*m)[1]));
    return 0;
}

ManagerHarness::ManagerHarness(ManagerOptions options) {
    // KESTROVA_TEST_LOG=1 shows the manager's lines while a test runs.
    bool echo = std::getenv("KESTROVA_TEST_LOG") != nullptr;
    // The callback holds a bare pointer to the harness, so it must not run after the harness is
    // gone.
    options.log = [this, echo](const std::string& line) {
        if (echo) std::fprintf(stderr, "%s\n", line.c_str());
        log.add(line);
    };
    if (!options.history_dir) {
        options.history_dir = folder / "history";
        std::filesystem::create_directories(*options.history_dir);
    }
    manager = std::make_shared<AcpManager>(io.executor(), services, std::move(options));
}

ManagerHarness::~ManagerHarness() { manager.reset(); }

settings::AgentEntry ManagerHarness::scripted(Json scenario) const {
    // A scenario that names its own record file keeps it, and wait_record, which reads
    // record_file(), then sees nothing of it.
    if (!scenario.contains("record")) scenario["record"] = record_file().string();
    settings::AgentEntry agent;
    agent.id = "scripted";
    agent.name = "Scripted agent";
    agent.command = "python3";
    agent.args = {scripted_agent_path(), scenario.dump()};
    return agent;
}

SpawnRequest ManagerHarness::request(const std::string& id, settings::AgentEntry agent) const {
    SpawnRequest request;
    request.session_id = id;
    request.agent = std::move(agent);
    request.cwd = folder.path();
    request.project_id = "project-1";
    return request;
}

std::expected<AcpSessionInfo, SpawnError> ManagerHarness::spawn(SpawnRequest request) {
    auto done = spawn_future(io.executor(), [this, request = std::move(request)]() mutable {
        return manager->spawn_connection(std::move(request));
    });
    return done.get();
}

void ManagerHarness::destroy(const std::string& id) {
    spawn_future(io.executor(), [this, id]() { return manager->destroy_connection(id); }).get();
}

bool ManagerHarness::send(const std::string& id, AcpCommand command) {
    auto sender = manager->get_command_sender(id);
    if (!sender) return false;
    return send_with(*sender, std::move(command));
}

bool ManagerHarness::send_with(const CommandSender& sender, AcpCommand command) {
    return spawn_future(io.executor(),
                        [sender, command = std::move(command)]() mutable { return sender.send(std::move(command)); })
        .get();
}

EventStream ManagerHarness::events(const std::string& id) {
    auto receiver = manager->subscribe_events(id);
    if (!receiver) throw std::runtime_error("no connection " + id);
    return EventStream(io, std::move(*receiver));
}

std::optional<Json> ManagerHarness::wait_record(const std::function<bool(const Json&)>& match) {
    std::optional<Json> found;
    // Each attempt reads the file again from the top, so match can be called many times on the
    // same record. On a timeout found stays empty.
    eventually([&] {
        for (auto& r : records(record_file()))
            if (match(r)) {
                found = std::move(r);
                return true;
            }
        return false;
    });
    return found;
}

}  // namespace kestrova::acp_manager::test
