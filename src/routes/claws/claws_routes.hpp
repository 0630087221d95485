#pragma once

#include <memory>

#include "http/request.hpp"
#include "http/response.hpp"
#include "util/awaitable.hpp"

namespace kestrova::claws {
class ClawManager;
}
namespace kestrova::settings {
class SettingsHandle;
}
namespace kestrova::telegram {
class BotAccess;
}

namespace kestrova::routes::claws {

// What the claw routes use: the claw manager and the settings document.
struct ClawsContext {
    std::shared_ptr<kestrova::claws::ClawManager> claws;
    std::shared_ptr<settings::SettingsHandle> settings;
    // The Bot API, for the claw pages' bot checks.
    std::shared_ptr<const kestrova::telegram::BotAccess> telegram;
};

// Failures are answered as plain text with the status; successes as JSON.
Task<http::Response> list_claws(const ClawsContext& ctx, http::Request& req);
Task<http::Response> create_claw(const ClawsContext& ctx, http::Request& req);
Task<http::Response> delete_claw(const ClawsContext& ctx, http::Request& req);
Task<http::Response> start_claw(const ClawsContext& ctx, http::Request& req);
Task<http::Response> stop_claw(const ClawsContext& ctx, http::Request& req);
Task<http::Response> restart_claw(const ClawsContext& ctx, http::Request& req);
Task<http::Response> trigger_claw(const ClawsContext& ctx, http::Request& req);
Task<http::Response> claw_status(const ClawsContext& ctx, http::Request& req);
Task<http::Response> claw_queue(const ClawsContext& ctx, http::Request& req);
Task<http::Response> trigger_schedule(const ClawsContext& ctx, http::Request& req);
Task<http::Response> update_claw(const ClawsContext& ctx, http::Request& req);
Task<http::Response> update_schedule(const ClawsContext& ctx, http::Request& req);

// The operations pages: summary, bulk actions, queues, schedules and history.
Task<http::Response> operations_summary(const ClawsContext& ctx, http::Request& req);
Task<http::Response> bulk_action(const ClawsContext& ctx, http::Request& req);
Task<http::Response> operations_queue(const ClawsContext& ctx, http::Request& req);
Task<http::Response> operations_queue_record(const ClawsContext& ctx, http::Request& req);
Task<http::Response> operations_schedules(const ClawsContext& ctx, http::Request& req);
Task<http::Response> operations_history(const ClawsContext& ctx, http::Request& req);
Task<http::Response> operations_history_record(const ClawsContext& ctx, http::Request& req);
Task<http::Response> claw_history(const ClawsContext& ctx, http::Request& req);

}  // namespace kestrova::routes::claws
