#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "db/error.hpp"
#include "settings/app_settings.hpp"
#include "settings/partial_settings.hpp"

namespace kestrova::routes::settings {

// What an applied update leaves for after the save.
struct UpdateOutcome {
    bool stop_all_tunnels = false;              // the jump host or the rule list was cleared
    std::vector<std::string> removed_rule_ids;  // stored rules the new list no longer holds
};

// Why an update was refused; the answer is the text as plain text.
struct UpdateRefusal {
    unsigned status = 400;
    std::string text;
};

using PasswordEncryptor = std::function<std::expected<std::string, kestrova::db::DbError>(const std::string&)>;

// Applies the body to `document` key by key in the document's order, each key
// checked when its turn comes; the first refusal stops. Callers apply to a
// copy, so that a refusal leaves the live document as it was.
std::expected<UpdateOutcome, UpdateRefusal> apply_partial_settings(kestrova::settings::AppSettings& document,
                                                                   kestrova::settings::PartialAppSettings body,
                                                                   const PasswordEncryptor& encrypt_password);

// The `goalAgent` key: null restores the goal-agent defaults; a record
// changes its keys in order, refusing unusable templates and presets.
std::expected<void, UpdateRefusal> apply_goal_agent(kestrova::settings::GoalAgentConfig& config,
                                                    record::Tristate<kestrova::settings::PartialGoalAgentConfig> sent);

}  // namespace kestrova::routes::settings
