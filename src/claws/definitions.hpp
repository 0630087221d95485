#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "claws/claw_error.hpp"
#include "settings/claw.hpp"

namespace kestrova::claws {

// The first schedule that fails, as "<label or Schedule #n>: <reason>".
std::optional<std::string> cron_errors_message(const std::vector<settings::CronSchedule>& schedules);

// A new definition from the create body: blank names and cron texts refused
// with their texts; `id` and `created_at` given by the caller.
std::expected<settings::ClawDefinition, ClawError> new_definition(settings::CreateClawRequest request, std::string id,
                                                                  std::string created_at);

// The cron checks of an update body; the refusal's text (answered with 400).
std::optional<std::string> update_refusal(const settings::UpdateClawRequest& request);

// Merges an update body into a stored definition, key by key: an absent key
// keeps the value, null clears where the key can be cleared.
void apply_update(settings::ClawDefinition& claw, settings::UpdateClawRequest request);

}  // namespace kestrova::claws
