/*
 * Decides how an agent's permission questions are answered and builds the JSON answers. A policy
 * is chosen from the session id's prefix plus the settings; `automatic_choice` then applies it to
 * the offered options, and a null result means that no option was picked without asking.
 */
#include "acp/permission.hpp"

#include "settings/app_settings.hpp"

namespace kestrova::acp {

std::optional<std::string_view> claw_id_of(std::string_view session_id) {
    if (!session_id.starts_with(claw_session_prefix)) return std::nullopt;
    // "claw:7" gives "7". A bare "claw:" gives an empty id, which still counts as a claw's
    // session.
    return session_id.substr(claw_session_prefix.size());
}

PermissionPolicy choose_permission_policy(std::string_view session_id,
                                          std::optional<std::string_view> claw_permission_mode,
                                          std::string_view auto_approve_permissions) {
    if (claw_id_of(session_id)) {
        if (!claw_permission_mode) return PermissionPolicy::auto_approve;
        if (*claw_permission_mode == "ask_via_telegram") return PermissionPolicy::ask_via_telegram;
        if (*claw_permission_mode == "ask_via_ui") return PermissionPolicy::ask_via_ui;
        if (*claw_permission_mode == "deny_all") return PermissionPolicy::deny_all;
        return PermissionPolicy::auto_approve;
    }
    // The judge reads untrusted transcript text; approving its tool calls would let that text run commands.
    if (session_id.starts_with("goal-")) return PermissionPolicy::deny_all;
    return auto_approve_permissions == "allowAll" ? PermissionPolicy::auto_approve : PermissionPolicy::ask_via_ui;
}

PermissionPolicy choose_permission_policy(std::string_view session_id, const settings::AppSettings& settings) {
    std::optional<std::string_view> claw_mode;
    if (auto claw_id = claw_id_of(session_id)) {
        for (const auto& claw : settings.claws) {
            // The search ends at the first claw with the id, even if its mode is unset; the mode
            // then stays nullopt.
            if (claw.id != *claw_id) continue;
            if (claw.permissionMode) claw_mode = *claw.permissionMode;
            break;
        }
    }
    return choose_permission_policy(session_id, claw_mode, settings.autoApprovePermissions);
}

const protocol::PermissionOption* automatic_choice(PermissionPolicy policy,
                                                   const std::vector<protocol::PermissionOption>& options) {
    // Follows the order of the options, with no preference between the two kinds: if
    // "allow_always" is listed before "allow_once", it is taken. The pointer refers into
    // `options`, so it must not outlive that vector.
    auto first_of = [&](std::string_view a, std::string_view b) -> const protocol::PermissionOption* {
        for (const auto& option : options)
            if (option.kind == a || option.kind == b) return &option;
        return nullptr;
    };
    switch (policy) {
    case PermissionPolicy::auto_approve: return first_of("allow_once", "allow_always");
    case PermissionPolicy::deny_all: return first_of("reject_once", "reject_always");
    case PermissionPolicy::ask_via_ui:
    case PermissionPolicy::ask_via_telegram: return nullptr;
    }
    return nullptr;
}

// The object is nested under a key of the same name:
// {"outcome":{"outcome":"selected","optionId":"x"}}.
Json selected_outcome(std::string_view option_id) {
    Json outcome = Json::object();
    outcome["outcome"] = "selected";
    outcome["optionId"] = option_id;
    Json answer = Json::object();
    answer["outcome"] = std::move(outcome);
    return answer;
}

// Has the same nesting as `selected_outcome`, but carries no `optionId`.
Json cancelled_outcome() {
    Json outcome = Json::object();
    outcome["outcome"] = "cancelled";
    Json answer = Json::object();
    answer["outcome"] = std::move(outcome);
    return answer;
}

}  // namespace kestrova::acp
