#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "telegram/bot_access.hpp"
#include "telegram/permission_registry.hpp"
#include "util/awaitable.hpp"
#include "util/cancellation_token.hpp"

namespace kestrova::claws {
class ClawManager;
}
namespace kestrova::settings {
class SettingsHandle;
}

namespace kestrova::telegram {

// Copied from the claw's definition when its bridge starts.
struct BridgeConfig {
    std::string claw_id;
    std::string token;
    std::vector<std::int64_t> allowed_ids;
    std::int64_t stored_offset = 0;
    std::optional<std::string> proxy_url;
};

struct BridgeTimings {
    std::uint32_t long_poll_seconds = 30;
    std::uint32_t request_timeout_seconds = 40;
    std::chrono::milliseconds retry_delay = std::chrono::seconds(5);
};

// What a bridge shares with the rest.
struct BridgeServices {
    std::shared_ptr<BotAccess> bots;
    std::shared_ptr<settings::SettingsHandle> settings;
    std::shared_ptr<PermissionRegistry> permissions;
    std::weak_ptr<claws::ClawManager> claws;
    BridgeTimings timings;
};

// Long-polls the claw's bot until `cancel`: admitted messages go, in order, to
// a worker that answers them one after the other, while polling goes on so
// that button presses are resolved at once. The offset is stored every 100
// updates and at the end. Fails only when the HTTP client cannot be built.
Task<std::expected<void, BotApiError>> run_bridge(BridgeConfig config, BridgeServices services,
                                                  util::CancellationToken cancel);

// Stores the offset in the claw's definition; failures are logged.
Task<void> persist_offset(settings::SettingsHandle& settings, std::string claw_id, std::int64_t offset);

}  // namespace kestrova::telegram
