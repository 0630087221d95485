#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "claws/telegram_seam.hpp"
#include "telegram/bot_access.hpp"
#include "telegram/bridge.hpp"
#include "telegram/permission_registry.hpp"
#include "util/cancellation_token.hpp"
#include "util/oneshot.hpp"

namespace kestrova::acp_manager {
class AcpManager;
}

namespace kestrova::telegram {

struct TelegramOptions {
    BridgeTimings bridge;
    // How long a permission question waits for its button press once posted.
    std::chrono::milliseconds permission_wait = std::chrono::seconds(300);
};

// The Telegram side of claws: one bridge per claw with Telegram on, the
// permission questions of claws that ask over Telegram, and the reports of
// scheduled requests. Attach the claw manager before the first claw starts.
//
// Locks: `bridges_mutex_` is held only to look up, insert or remove a handle,
// never across a wait; the registry has its own.
class TelegramBridges : public claws::TelegramSeam, public std::enable_shared_from_this<TelegramBridges> {
public:
    TelegramBridges(asio::any_io_executor executor, std::shared_ptr<settings::SettingsHandle> settings,
                    std::shared_ptr<acp_manager::AcpManager> acp, std::shared_ptr<BotAccess> bots,
                    TelegramOptions options = {});

    void attach(std::weak_ptr<claws::ClawManager> claws);

    Task<void> start_bridge(std::string claw_id) override;
    Task<void> stop_bridge(std::string claw_id) override;
    void ask_permission(std::string claw_id, std::string session_id,
                        acp::AcpEvent::PermissionRequest question) override;
    Task<void> report_cron_result(std::string claw_id, claws::ClawResponse response) override;

    bool has_bridge(const std::string& claw_id) const;

private:
    struct Handle {
        util::CancellationToken cancel;
        std::shared_ptr<util::OneShot<bool>::Receiver> finished;
        std::uint64_t number = 0;
    };

    static Task<void> bridge_task(std::shared_ptr<TelegramBridges> self, BridgeConfig config,
                                  util::CancellationToken cancel, std::uint64_t number,
                                  util::OneShot<bool>::Sender finished);
    static Task<void> question_task(std::shared_ptr<TelegramBridges> self, std::string claw_id, std::string session_id,
                                    acp::AcpEvent::PermissionRequest question);
    Task<void> answer_agent(const std::string& session_id, const std::string& request_id, bool allow,
                            const Json& options);
    void change_pending(const std::string& claw_id, int delta);

    asio::any_io_executor executor_;
    std::shared_ptr<settings::SettingsHandle> settings_;
    std::shared_ptr<acp_manager::AcpManager> acp_;
    std::shared_ptr<BotAccess> bots_;
    std::shared_ptr<PermissionRegistry> permissions_ = std::make_shared<PermissionRegistry>();
    TelegramOptions options_;
    std::weak_ptr<claws::ClawManager> claws_;

    mutable std::mutex bridges_mutex_;
    std::map<std::string, Handle> bridges_;
    std::uint64_t next_number_ = 0;
};

// The option an "Allow" press selects: an allow-once option when the agent
// offers one, else an allow-always option; none when nothing allows.
std::optional<std::string> allow_option(const Json& options);

}  // namespace kestrova::telegram
