#pragma once

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acp_manager/manager.hpp"
#include "platform/process_group.hpp"
#include "support/eventually.hpp"
#include "support/io_threads.hpp"
#include "support/log_lines.hpp"
#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"
#include "util/with_timeout.hpp"

namespace kestrova::acp_manager::test {

using kestrova::test::eventually;
using kestrova::test::IoThreads;
using kestrova::test::spawn_future;
using kestrova::test::TempDir;
using Clock = std::chrono::steady_clock;

inline constexpr auto patience = std::chrono::seconds(30);

// The settings document and the sound player, as the manager sees them.
class MemoryServices : public ManagerServices {
public:
    Task<PermissionSettings> permission_settings(std::optional<std::string> claw_id) override {
        std::lock_guard lock(mutex_);
        PermissionSettings out;
        out.auto_approve_permissions = auto_approve;
        if (claw_id)
            for (const auto& [id, mode] : claw_modes)
                if (id == *claw_id) {
                    out.claw_permission_mode = mode;
                    break;
                }
        co_return out;
    }
    Task<std::optional<std::string>> prompt_end_sound() override {
        std::lock_guard lock(mutex_);
        co_return sound_on ? std::optional<std::string>(sound) : std::nullopt;
    }
    void play_notification(std::string name) override {
        std::lock_guard lock(mutex_);
        played.push_back(std::move(name));
    }
    Task<std::expected<void, settings::SettingsError>> remove_session_records(std::string session_id) override {
        std::lock_guard lock(mutex_);
        std::erase(sessions, session_id);
        ++saves;
        if (save_fails)
            co_return std::unexpected(settings::SettingsError{500, "Failed to write settings tmp file: disk \"full\""});
        co_return std::expected<void, settings::SettingsError>();
    }

    template <class F>
    auto locked(F f) {
        std::lock_guard lock(mutex_);
        return f();
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> claw_modes;
    std::string auto_approve = "allowAll";
    bool sound_on = false;
    std::string sound = "abstract";
    std::vector<std::string> played;
    std::vector<std::string> sessions;
    int saves = 0;
    bool save_fails = false;

private:
    std::mutex mutex_;
};

using Lines = kestrova::test::LogLines;

// The agent's process id, from the start line; 0 when not logged.
std::uint32_t agent_pid(const Lines& log, const std::string& id);

// A relay receiver read from the test thread.
class EventStream {
public:
    EventStream(IoThreads& io, RelayReceiver receiver) : io_(io), receiver_(std::move(receiver)) {}

    // The next pair or receive error, or nothing after `patience`.
    std::optional<std::expected<SequencedEvent, util::RecvError>> next(Clock::duration limit = patience) {
        return spawn_future(io_.executor(),
                            [this, limit]() -> Task<std::optional<std::expected<SequencedEvent, util::RecvError>>> {
                                co_return co_await util::with_timeout(receiver_.recv(), limit);
                            })
            .get();
    }
    // Pairs up to and including the first of kind `kind`; empty when it never comes.
    std::vector<SequencedEvent> until(std::string_view kind) {
        std::vector<SequencedEvent> seen;
        for (;;) {
            auto got = next();
            if (!got) return {};
            if (!*got) {
                if ((*got).error().kind == util::RecvError::Kind::lagged) continue;
                return {};
            }
            seen.push_back(std::move(**got));
            if (seen.back().event->kind() == kind) return seen;
        }
    }

private:
    IoThreads& io_;
    RelayReceiver receiver_;
};

inline std::string scripted_agent_path() {
    return kestrova::test::source_dir().string() + "/tests/acp_manager/fixtures/scripted_agent.py";
}

// Every JSON line of a file the scripted agent records into.
std::vector<Json> records(const std::filesystem::path& file);

class ManagerHarness {
public:
    explicit ManagerHarness(ManagerOptions options = {});
    ~ManagerHarness();

    // The scripted agent playing `scenario`; its records go to record_file().
    settings::AgentEntry scripted(Json scenario) const;
    SpawnRequest request(const std::string& id, settings::AgentEntry agent) const;

    std::expected<AcpSessionInfo, SpawnError> spawn(SpawnRequest request);
    std::expected<AcpSessionInfo, SpawnError> spawn(const std::string& id, Json scenario) {
        return spawn(request(id, scripted(std::move(scenario))));
    }
    void destroy(const std::string& id);
    // False when the connection's channel is closed.
    bool send(const std::string& id, AcpCommand command);
    bool send_with(const CommandSender& sender, AcpCommand command);
    EventStream events(const std::string& id);

    std::filesystem::path record_file() const { return folder / "record.jsonl"; }
    // The first record matching `match`, waiting for it.
    std::optional<Json> wait_record(const std::function<bool(const Json&)>& match);
    std::optional<Json> wait_method(const std::string& method) {
        return wait_record([&](const Json& r) { return r.value("method", "") == method; });
    }
    std::optional<Json> wait_reply(const std::string& name) {
        return wait_record([&](const Json& r) { return r.value("as", "") == name; });
    }

    IoThreads io{4};
    TempDir folder;
    Lines log;
    std::shared_ptr<MemoryServices> services = std::make_shared<MemoryServices>();
    std::shared_ptr<AcpManager> manager;
};

// A prompt of plain text, without attachments.
inline AcpCommand prompt(std::string text) { return AcpCommand::Prompt{std::move(text), {}}; }

// Whether any process of the group led by `pid` is still alive.
inline bool group_alive(std::uint32_t pid) { return platform::detail::group_has_live_members(static_cast<pid_t>(pid)); }

}  // namespace kestrova::acp_manager::test
