#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "record/read_error.hpp"
#include "settings/app_settings.hpp"

namespace kestrova::settings {

// What the load migrations need from outside: fresh ids and the current time.
struct MigrationClock {
    std::function<std::string()> new_id;       // random version-4 UUID text
    std::function<std::string()> now_rfc3339;  // UTC, fractional seconds, "+00:00"
};
MigrationClock system_migration_clock();

// A settings document read from its file text, with the migrations of loading
// applied and what they did.
struct SettingsReadOutcome {
    AppSettings settings;
    // Legacy top-level keys found in the file ("orchestrator", "orchestrators",
    // "orchestratorVisible", in this order); saving drops them.
    std::vector<std::string> removed_legacy_keys;
    bool seeded_chat_agents = false;        // chatAgentsSeeded was false
    bool converted_claw_schedules = false;  // a claw's single schedule moved into `schedules`
    bool normalized_permission_modes = false;
    std::vector<std::string> warnings;

    bool needs_save() const {
        return !removed_legacy_keys.empty() || seeded_chat_agents || converted_claw_schedules ||
               normalized_permission_modes;
    }
};

// Reads `settings.json` text: one JSON document (128 levels at most, UTF-8),
// every missing key at its default, unknown keys skipped, then the migrations.
// An error tells why the text is not a usable document; nothing is partial.
std::expected<SettingsReadOutcome, record::ReadError> read_settings_document(std::string_view text,
                                                                             const MigrationClock& clock);

// The same with the system clock; warnings go to the log.
std::expected<AppSettings, record::ReadError> read_settings_text(std::string_view text);

// The load migrations on their own (each says whether it changed anything).
bool seed_chat_agents(AppSettings& s);
bool convert_claw_schedules(AppSettings& s, const MigrationClock& clock);
bool normalize_claw_permission_modes(AppSettings& s, std::vector<std::string>& warnings);

}  // namespace kestrova::settings
