/*
 * Builds a whole claw stack for the Telegram tests and wraps its coroutines in blocking calls. The
 * constructor writes settings with one fake agent and one project, then layers the agent session
 * manager, scheduler, bot access, bridges and claw manager over them, all on the executor of `io`.
 * The other methods either run a task on that executor and wait for its result, or read the calls
 * recorded by the fake server. A test usually makes a definition with telegram_claw, stores it
 * with add_claw, calls start, and then waits for messages with wait_sent.
 */
#include "harness.hpp"

#include "app/agent_manager_services.hpp"
#include "support/test_paths.hpp"

namespace kestrova::telegram::test {

BridgeHarness::BridgeHarness(std::optional<Json> agent_scenario, TelegramOptions options) {
    std::filesystem::create_directories(project);
    telegram.add_bot(std::string(bot_token),
                     Json{{"id", 1}, {"is_bot", true}, {"first_name", "Claw bot"}, {"username", "claw_bot"}});
    Json scenario = agent_scenario.value_or(Json{{"on_prompt", Json::array({Json{{"echo", "echo:"}}})}});
    settings::AppSettings document;
    settings::AgentEntry agent;
    agent.id = "fake";
    agent.name = "Fake agent";
    agent.command = "python3";
    // The scenario travels to the script as one JSON argument, so it is fixed for the life of the
    // harness.
    agent.args = {kestrova::test::source_dir().string() + "/tests/fixtures/fake_agent.py", scenario.dump()};
    document.agents = {agent};
    settings::SettingsProject p1;
    p1.id = "p1";
    p1.name = "Project one";
    p1.path = project.string();
    document.projects = {p1};
    // Leaves no claws from a default document, so that a test sees just those it adds itself.
    document.claws.clear();
    settings = std::make_shared<settings::SettingsHandle>(std::move(document), folder / "settings.json");

    acp_manager::ManagerOptions acp_options;
    acp_options.history_dir = folder / "acp-history";
    std::filesystem::create_directories(*acp_options.history_dir);
    acp_options.log = [](const std::string&) {};
    acp = std::make_shared<acp_manager::AcpManager>(
        io.executor(), std::make_shared<app::SettingsManagerServices>(settings), acp_options);

    claws::ClawOptions claw_options;
    claw_options.poll_interval = std::chrono::milliseconds(10);
    claw_options.keep_alive_delay = std::chrono::milliseconds(20);
    // Both managers must use the same directory, or the claw manager would look for agent
    // histories where none are written.
    claw_options.agent_history_dir = acp_options.history_dir;
    scheduler = std::make_shared<cron::Scheduler>(io.executor());
    scheduler->start();
    bots = std::make_shared<BotAccess>(telegram.url());
    // The claw manager takes the bridges in its constructor, so they have to exist first; the link
    // back to it can be set only afterwards, with attach.
    bridges = std::make_shared<TelegramBridges>(io.executor(), settings, acp, bots, options);
    claws = std::make_shared<claws::ClawManager>(io.executor(), acp, settings, scheduler, bridges, claw_options);
    bridges->attach(claws);
}

// Collects the ids first and then stops each claw while all the parts are still alive. The claw
// manager is released before the bridges and the session manager it was built on. `io` is declared
// ahead of them in the class, so it is destroyed after they are released.
BridgeHarness::~BridgeHarness() {
    std::vector<std::string> ids;
    for (const auto& [definition, status] : spawn_future(io.executor(), [this] { return claws->list_claws(); }).get())
        ids.push_back(definition.id);
    for (const auto& id : ids) stop(id);
    claws.reset();
    bridges.reset();
    acp.reset();
}

// A long poll of 1 second ends well inside the 10 second request timeout, so a quiet poll is not
// taken for a failed one. The short retry delay keeps tests of failures quick.
TelegramOptions BridgeHarness::fast_options() {
    TelegramOptions options;
    options.bridge.long_poll_seconds = 1;
    options.bridge.request_timeout_seconds = 10;
    options.bridge.retry_delay = std::chrono::milliseconds(50);
    return options;
}

settings::ClawDefinition BridgeHarness::telegram_claw(const std::string& id) const {
    settings::ClawDefinition definition;
    definition.id = id;
    definition.name = "Claw " + id;
    // This id and the project id must match the entries the constructor puts in the settings.
    definition.agentId = "fake";
    definition.projectId = "p1";
    definition.createdAt = "2026-01-01 00:00:00";
    definition.saveHistory = false;
    definition.telegramEnabled = true;
    definition.telegramBotToken = std::string(bot_token);
    definition.telegramAllowedChatIds = std::vector<std::int64_t>{allowed_chat};
    return definition;
}

// Appends without looking for an equal id; with duplicates, stored() finds the first.
void BridgeHarness::add_claw(settings::ClawDefinition definition) {
    spawn_future(io.executor(), [this, definition]() -> Task<void> {
        auto doc = co_await settings->write();
        doc->claws.push_back(definition);
    }).get();
}

// Returns a copy. An unknown id gives a default-built definition and no error, so a test should
// compare the id if it matters.
settings::ClawDefinition BridgeHarness::stored(const std::string& id) {
    return spawn_future(io.executor(),
                        [this, id]() -> Task<settings::ClawDefinition> {
                            auto doc = co_await settings->read();
                            for (const auto& claw : doc->claws)
                                if (claw.id == id) co_return claw;
                            co_return settings::ClawDefinition{};
                        })
        .get();
}

std::expected<void, claws::ClawError> BridgeHarness::start(const std::string& id) {
    return spawn_future(io.executor(), [this, id] { return claws->start_claw(id); }).get();
}

// The result of stop_claw is dropped, so the destructor can call this for each listed id without
// looking at its status.
void BridgeHarness::stop(const std::string& id) {
    spawn_future(io.executor(), [this, id] { return claws->stop_claw(id); }).get();
}

// Counts HTML sends alone, because a refused message is sent again without parse_mode and would
// otherwise appear twice.
std::vector<std::string> BridgeHarness::sent_texts(std::int64_t chat) const {
    std::vector<std::string> out;
    for (const auto& call : telegram.calls("sendMessage"))
        if (call.params.value("chat_id", std::int64_t{0}) == chat && call.params.value("parse_mode", "") == "HTML")
            out.push_back(call.params.value("text", ""));
    return out;
}

// Uses the same filter as sent_texts. `count` is a total over the calls recorded so far, not a
// number of new ones: after waiting for 1, wait for 2 to see the next message.
bool BridgeHarness::wait_sent(std::int64_t chat, std::size_t count) const {
    return telegram.wait_for([&](const std::vector<kestrova::test::TelegramCall>& calls) {
        std::size_t n = 0;
        for (const auto& call : calls)
            if (call.method == "sendMessage" && call.params.value("chat_id", std::int64_t{0}) == chat &&
                call.params.value("parse_mode", "") == "HTML")
                ++n;
        return n >= count;
    });
}

}  // namespace kestrova::telegram::test
