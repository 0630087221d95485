#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acp/protocol.hpp"

namespace kestrova::settings {
struct AppSettings;
}

namespace kestrova::acp {

// How permission questions are answered on one connection; fixed when the
// client is built.
enum class PermissionPolicy : std::uint8_t { auto_approve = 0, deny_all = 1, ask_via_ui = 2, ask_via_telegram = 3 };

// A claw's session id: this prefix, then the claw's id.
inline constexpr std::string_view claw_session_prefix = "claw:";

// The claw id of a claw's session; nullopt for every other session.
std::optional<std::string_view> claw_id_of(std::string_view session_id);

// The policy of a new connection. A claw's session ("claw:" and the claw id)
// follows the claw's permission mode (`claw_permission_mode`: the claw's
// `permissionMode`, nullopt when no claw has that id or the mode is unset);
// goal judging sessions ("goal-...") refuse every tool call, since they only
// read; every other session is a browser's and asks the user unless the
// setting `autoApprovePermissions` is "allowAll".
PermissionPolicy choose_permission_policy(std::string_view session_id,
                                          std::optional<std::string_view> claw_permission_mode,
                                          std::string_view auto_approve_permissions);

// The same, reading the claw (the first with the id after "claw:") and the
// setting from the settings document; call it under the settings read lock.
PermissionPolicy choose_permission_policy(std::string_view session_id, const settings::AppSettings& settings);

// The option the policy picks without asking, if any: the first allow option
// under auto_approve, the first reject option under deny_all.
const protocol::PermissionOption* automatic_choice(PermissionPolicy policy,
                                                   const std::vector<protocol::PermissionOption>& options);

// The answers sent to the agent.
Json selected_outcome(std::string_view option_id);
Json cancelled_outcome();

}  // namespace kestrova::acp
