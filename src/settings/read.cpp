/*
 * Turns the settings file's text into `AppSettings` and brings older content up to date. The text
 * is parsed to a document, checked for legacy keys, converted to the typed record and then passed
 * through three migrations that edit it in place. Each migration returns whether it changed
 * anything, and those results tell the caller whether saving is needed. Warnings are collected
 * along the way and logged only by `read_settings_text`.
 */
#include "settings/read.hpp"

#include <algorithm>

#include "platform/time.hpp"
#include "record/document.hpp"
#include "record/engine.hpp"
#include "settings/goal_map_codec.hpp"
#include "util/logger.hpp"
#include "util/uuid.hpp"

namespace kestrova::settings {

namespace {

constexpr std::string_view legacy_keys[] = {"orchestrator", "orchestrators", "orchestratorVisible"};

}  // namespace

MigrationClock system_migration_clock() { return MigrationClock{util::uuid_v4, platform::now_rfc3339}; }

// The flag, not the list, decides whether seeding runs: once it is set, a default agent that was
// removed is not added again. On the first run an entry with a matching id is kept as it is. The
// result is true even if no agent had to be added, because the flag itself changed.
bool seed_chat_agents(AppSettings& s) {
    if (s.chatAgentsSeeded) return false;
    for (auto& agent : default_chat_agents()) {
        bool present = std::any_of(s.agents.begin(), s.agents.end(),
                                   [&](const AgentEntry& a) { return a.id == agent.id; });
        if (!present) s.agents.push_back(std::move(agent));
    }
    s.chatAgentsSeeded = true;
    return true;
}

bool convert_claw_schedules(AppSettings& s, const MigrationClock& clock) {
    bool changed = false;
    for (auto& claw : s.claws) {
        // A claw that already has entries in `schedules` keeps its old `schedule` untouched.
        // Conversion empties `schedule`, so a second run skips the claw.
        if (!claw.schedule || !claw.schedules.empty()) continue;
        CronSchedule schedule;
        schedule.id = clock.new_id();
        schedule.label = "Default";
        schedule.cron = std::move(*claw.schedule);
        // An empty payload gives a schedule with no prompts, not one with a blank prompt.
        if (!claw.cronPayload.empty()) schedule.prompts.push_back(std::move(claw.cronPayload));
        schedule.enabled = true;
        schedule.createdAt = clock.now_rfc3339();
        claw.schedule.reset();
        claw.cronPayload.clear();
        claw.schedules.push_back(std::move(schedule));
        changed = true;
    }
    return changed;
}

bool normalize_claw_permission_modes(AppSettings& s, std::vector<std::string>& warnings) {
    bool changed = false;
    for (auto& claw : s.claws) {
        if (!claw.permissionMode || is_known_permission_mode(*claw.permissionMode)) continue;
        // The message quotes the old mode, so it must be built before the mode is overwritten
        // below.
        warnings.push_back("[claw] unknown permissionMode \"" + *claw.permissionMode + "\" of claw " + claw.id +
                           " read as ask_via_ui");
        claw.permissionMode = "ask_via_ui";
        changed = true;
    }
    return changed;
}

std::expected<SettingsReadOutcome, record::ReadError> read_settings_document(std::string_view text,
                                                                             const MigrationClock& clock) {
    auto doc = record::parse_document(text);
    if (!doc) return std::unexpected(std::move(doc.error()));
    SettingsReadOutcome out;
    // The key check must come before the conversion, which moves the document away and skips
    // unknown keys.
    if (doc->is_object())
        for (auto key : legacy_keys)
            if (doc->contains(key)) out.removed_legacy_keys.emplace_back(key);
    auto settings = record::from_value<AppSettings>(std::move(*doc));
    if (!settings) return std::unexpected(std::move(settings.error()));
    out.settings = std::move(*settings);
    out.seeded_chat_agents = seed_chat_agents(out.settings);
    out.converted_claw_schedules = convert_claw_schedules(out.settings, clock);
    out.normalized_permission_modes = normalize_claw_permission_modes(out.settings, out.warnings);
    return out;
}

std::expected<AppSettings, record::ReadError> read_settings_text(std::string_view text) {
    auto outcome = read_settings_document(text, system_migration_clock());
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    for (const auto& w : outcome->warnings) logging::get("kestrova::settings")->warn(w);
    return std::move(outcome->settings);
}

}  // namespace kestrova::settings
