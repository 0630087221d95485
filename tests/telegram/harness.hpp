#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "acp_manager/manager.hpp"
#include "claws/manager.hpp"
#include "cron/scheduler.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"
#include "support/eventually.hpp"
#include "support/fake_telegram_server.hpp"
#include "support/io_threads.hpp"
#include "support/temp_dir.hpp"
#include "telegram/bridges.hpp"

namespace kestrova::telegram::test {

using Json = nlohmann::ordered_json;
using kestrova::test::eventually;
using kestrova::test::spawn_future;

inline constexpr std::string_view bot_token = "123:secret-token";
inline constexpr std::int64_t allowed_chat = 42;

// A claw manager with the Telegram side over a fake Bot API and a real agent
// session manager running the fake agent ("fake"), in project "p1". Claws
// take their permission mode from their definitions.
class BridgeHarness {
public:
    // `agent_scenario` answers prompts (fake_agent.py); unset: echo "echo:<prompt>".
    explicit BridgeHarness(std::optional<Json> agent_scenario = std::nullopt, TelegramOptions options = fast_options());
    ~BridgeHarness();

    static TelegramOptions fast_options();

    // A claw with Telegram on, the fake bot's token and chat 42 allowed.
    settings::ClawDefinition telegram_claw(const std::string& id) const;
    void add_claw(settings::ClawDefinition definition);
    settings::ClawDefinition stored(const std::string& id);

    std::expected<void, claws::ClawError> start(const std::string& id);
    void stop(const std::string& id);
    // The texts of the sendMessage calls to `chat`, in order.
    std::vector<std::string> sent_texts(std::int64_t chat) const;
    bool wait_sent(std::int64_t chat, std::size_t count) const;

    kestrova::test::FakeTelegramServer telegram;
    kestrova::test::IoThreads io{4};
    kestrova::test::TempDir folder;
    std::filesystem::path project = folder / "project";
    std::shared_ptr<settings::SettingsHandle> settings;
    std::shared_ptr<acp_manager::AcpManager> acp;
    std::shared_ptr<cron::Scheduler> scheduler;
    std::shared_ptr<BotAccess> bots;
    std::shared_ptr<TelegramBridges> bridges;
    std::shared_ptr<claws::ClawManager> claws;
};

}  // namespace kestrova::telegram::test
