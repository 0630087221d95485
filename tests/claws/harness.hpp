#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acp_manager/manager.hpp"
#include "claws/manager.hpp"
#include "cron/scheduler.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"
#include "support/eventually.hpp"
#include "support/io_threads.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::claws::test {

using Json = nlohmann::ordered_json;
using kestrova::test::eventually;
using kestrova::test::spawn_future;

// Everything the agent session manager asks of the rest: auto-approval, no sounds, no tab records.
class QuietServices : public acp_manager::ManagerServices {
public:
    Task<acp_manager::PermissionSettings> permission_settings(std::optional<std::string>) override {
        acp_manager::PermissionSettings out;
        out.auto_approve_permissions = "allowAll";
        co_return out;
    }
    Task<std::optional<std::string>> prompt_end_sound() override { co_return std::nullopt; }
    void play_notification(std::string) override {}
    Task<std::expected<void, settings::SettingsError>> remove_session_records(std::string) override {
        co_return std::expected<void, settings::SettingsError>();
    }
};

// The answers of the fake agent, chosen by the prompt text: "crash", "hang",
// "fail" and "silent" behave so; anything else is echoed as "echo:<prompt>".
Json agent_scenario(const std::filesystem::path& pid_file);

// A claw manager over a real agent session manager, with one fake agent
// ("fake"), one project ("p1", a temporary folder) and the claws a test adds.
class ClawHarness {
public:
    ClawHarness();
    ~ClawHarness();

    settings::ClawDefinition claw(const std::string& id) const;
    void add_claw(settings::ClawDefinition definition);

    std::expected<void, ClawError> start(const std::string& id);
    void stop(const std::string& id);
    std::expected<ClawResponse, ClawError> trigger(const std::string& id, const std::string& payload);
    std::optional<ClawStatus> status(const std::string& id) const { return claws->get_status(id); }
    bool wait_status(const std::string& id, const std::string& word);

    // Every agent process started so far.
    std::vector<pid_t> agent_pids() const;
    bool agents_gone() const;
    std::vector<std::filesystem::path> history_files(const std::string& folder) const;

    kestrova::test::IoThreads io{4};
    kestrova::test::TempDir folder;
    std::filesystem::path project = folder / "project";
    std::shared_ptr<settings::SettingsHandle> settings;
    std::shared_ptr<acp_manager::AcpManager> acp;
    std::shared_ptr<cron::Scheduler> scheduler;
    std::shared_ptr<ClawManager> claws;
};

}  // namespace kestrova::claws::test
