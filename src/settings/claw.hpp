/*
 * Defines the stored form of a claw, its cron schedules and the bodies of the requests that create
 * and update one, each with the Schema that maps it to JSON. The three claw records share most
 * keys but treat a missing one differently: the definition and the create body fall back to
 * initialisers, while the update body keeps "not sent" visible so that stored values can stay. The
 * permission mode travels as text through all of them and becomes an enumeration value only
 * through claw_permission_mode. A new claw setting usually has to be added to all three records
 * and their schemas.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/schema.hpp"
#include "record/tristate.hpp"

namespace kestrova::settings {

// One cron schedule of a claw: when it fires, each prompt is queued.
struct CronSchedule {
    std::string id;
    std::string label;
    // Plain text at this level; the record does not parse the expression.
    std::string cron;
    std::vector<std::string> prompts;
    // The only key of a schedule that may be missing, in which case the schedule is enabled.
    bool enabled = true;
    std::string createdAt;
    friend bool operator==(const CronSchedule&, const CronSchedule&) = default;
};

// One claw: a named agent worker (settings list `claws`). `schedule` and
// `cronPayload` are the single schedule of earlier versions; loading moves
// them into `schedules`.
struct ClawDefinition {
    std::string id;
    std::string name;
    // agentId and projectId are plain texts; nothing in the record ties them to an existing agent
    // or project.
    std::string agentId;
    std::string projectId;
    std::optional<std::string> skill;
    std::optional<std::string> schedule;
    // CreateClawRequest repeats the initial values of the five switches (enabled, autoStart,
    // keepAlive, saveHistory and restartOnTrigger). Change them in both places, or a newly created
    // claw will differ from a stored one that lacks the key.
    bool enabled = true;
    bool autoStart = false;
    bool keepAlive = true;
    bool saveHistory = true;
    std::optional<std::string> description;
    // Not optional, so an empty text is what stands for "none"; the schema therefore uses
    // omit_if_empty here and omit_if_absent for `schedule`.
    std::string cronPayload;
    std::vector<CronSchedule> schedules;
    std::string createdAt;
    std::optional<std::string> telegramBotToken;
    // Telegram chat ids are negative for groups and can exceed 32 bits, hence the signed 64-bit
    // type. An absent list and an empty list are different values.
    std::optional<std::vector<std::int64_t>> telegramAllowedChatIds;
    std::optional<bool> telegramEnabled;
    // CreateClawRequest has no such key, so a create body cannot set it; an update can set or
    // clear it.
    std::optional<std::int64_t> telegramLastOffset;
    // Kept as text rather than as ClawPermissionMode, so a mode that is not known here survives
    // loading and saving unchanged.
    std::optional<std::string> permissionMode;
    std::optional<std::string> modelId;
    bool restartOnTrigger = false;
    std::optional<std::string> telegramProxyUrl;
    friend bool operator==(const ClawDefinition&, const ClawDefinition&) = default;
};

// How the permission questions of a claw's agent are answered.
enum class ClawPermissionMode { auto_approve, deny_all, ask_via_ui, ask_via_telegram };

// An absent mode approves every question; the four known texts name their
// mode; any other text asks through the web client rather than approving.
ClawPermissionMode claw_permission_mode(const std::optional<std::string>& text);
// Compares exactly, case included: "deny_all" is known, "Deny_All" and the empty text are not.
bool is_known_permission_mode(std::string_view text);

// Body of PUT /api/claws/{id}: for the keys held as Tristate, null clears the
// stored value; for the others null is the same as leaving the key out.
struct UpdateClawRequest {
    std::optional<std::string> name;
    std::optional<std::string> agentId;
    std::optional<std::string> projectId;
    // Three inputs have to stay distinct: {} leaves the stored skill, {"skill": null} clears it
    // and {"skill": "x"} replaces it. A std::optional would merge the first two.
    record::Tristate<std::string> skill;
    // A plain optional, so null does not clear the old single schedule, whereas null for
    // `schedules` clears the list.
    std::optional<std::string> schedule;
    std::optional<bool> enabled;
    std::optional<bool> autoStart;
    std::optional<bool> keepAlive;
    std::optional<bool> saveHistory;
    std::optional<std::string> description;
    std::optional<std::string> cronPayload;
    record::Tristate<std::vector<CronSchedule>> schedules;
    record::Tristate<std::string> telegramBotToken;
    record::Tristate<std::vector<std::int64_t>> telegramAllowedChatIds;
    record::Tristate<bool> telegramEnabled;
    record::Tristate<std::int64_t> telegramLastOffset;
    record::Tristate<std::string> permissionMode;
    record::Tristate<std::string> modelId;
    std::optional<bool> restartOnTrigger;
    record::Tristate<std::string> telegramProxyUrl;
};

// Body of POST /api/claws.
struct CreateClawRequest {
    // The body carries neither id nor createdAt, although ClawDefinition requires both, so whoever
    // builds the definition has to supply them.
    std::string name;
    std::string agentId;
    std::string projectId;
    std::optional<std::string> skill;
    std::optional<std::string> schedule;
    bool enabled = true;
    bool autoStart = false;
    bool keepAlive = true;
    bool saveHistory = true;
    std::optional<std::string> description;
    std::string cronPayload;
    // Optional here but a plain list in ClawDefinition, so a body that leaves the key out can be
    // told from one that sends an empty list.
    std::optional<std::vector<CronSchedule>> schedules;
    std::optional<std::string> telegramBotToken;
    std::optional<std::vector<std::int64_t>> telegramAllowedChatIds;
    std::optional<bool> telegramEnabled;
    std::optional<std::string> permissionMode;
    std::optional<std::string> modelId;
    bool restartOnTrigger = false;
    std::optional<std::string> telegramProxyUrl;
};

}  // namespace kestrova::settings

namespace kestrova::record {

// Also applies to the schedules inside create and update bodies, so a client has to send id and
// createdAt with each schedule.
template <>
struct Schema<settings::CronSchedule> {
    using C = settings::CronSchedule;
    static constexpr std::string_view type_name = "CronSchedule";
    static constexpr auto fields = record::fields(
        field("id", &C::id, required), field("label", &C::label, required), field("cron", &C::cron, required),
        field("prompts", &C::prompts, required), field("enabled", &C::enabled),
        field("createdAt", &C::createdAt, required));
};

// A stored claw must have id, name, agentId, projectId and createdAt. Any other key may be missing
// and then takes its member's initial value.
template <>
struct Schema<settings::ClawDefinition> {
    using C = settings::ClawDefinition;
    static constexpr std::string_view type_name = "ClawDefinition";
    static constexpr auto fields = record::fields(
        field("id", &C::id, required), field("name", &C::name, required), field("agentId", &C::agentId, required),
        field("projectId", &C::projectId, required), field("skill", &C::skill, omit_if_absent),
        field("schedule", &C::schedule, omit_if_absent), field("enabled", &C::enabled),
        field("autoStart", &C::autoStart), field("keepAlive", &C::keepAlive), field("saveHistory", &C::saveHistory),
        field("description", &C::description, omit_if_absent), field("cronPayload", &C::cronPayload, omit_if_empty),
        field("schedules", &C::schedules), field("createdAt", &C::createdAt, required),
        field("telegramBotToken", &C::telegramBotToken, omit_if_absent, secret),
        field("telegramAllowedChatIds", &C::telegramAllowedChatIds, omit_if_absent),
        field("telegramEnabled", &C::telegramEnabled, omit_if_absent),
        field("telegramLastOffset", &C::telegramLastOffset, omit_if_absent),
        field("permissionMode", &C::permissionMode, omit_if_absent), field("modelId", &C::modelId, omit_if_absent),
        field("restartOnTrigger", &C::restartOnTrigger),
        field("telegramProxyUrl", &C::telegramProxyUrl, omit_if_absent));
};

// The no_default flag marks exactly the std::optional members. The Tristate members go without it
// because their type itself separates a missing key from null; keep this pairing when adding a
// key.
template <>
struct Schema<settings::UpdateClawRequest> {
    using U = settings::UpdateClawRequest;
    static constexpr std::string_view type_name = "UpdateClawRequest";
    static constexpr auto fields = record::fields(
        field("name", &U::name, no_default), field("agentId", &U::agentId, no_default),
        field("projectId", &U::projectId, no_default), field("skill", &U::skill),
        field("schedule", &U::schedule, no_default), field("enabled", &U::enabled, no_default),
        field("autoStart", &U::autoStart, no_default), field("keepAlive", &U::keepAlive, no_default),
        field("saveHistory", &U::saveHistory, no_default), field("description", &U::description, no_default),
        field("cronPayload", &U::cronPayload, no_default), field("schedules", &U::schedules),
        field("telegramBotToken", &U::telegramBotToken), field("telegramAllowedChatIds", &U::telegramAllowedChatIds),
        field("telegramEnabled", &U::telegramEnabled), field("telegramLastOffset", &U::telegramLastOffset),
        field("permissionMode", &U::permissionMode), field("modelId", &U::modelId),
        field("restartOnTrigger", &U::restartOnTrigger, no_default), field("telegramProxyUrl", &U::telegramProxyUrl));
};

// Has no omit or secret flags: those matter for writing, and only a reader is instantiated for
// this type.
template <>
struct Schema<settings::CreateClawRequest> {
    using C = settings::CreateClawRequest;
    static constexpr std::string_view type_name = "CreateClawRequest";
    static constexpr auto fields = record::fields(
        field("name", &C::name, required), field("agentId", &C::agentId, required),
        field("projectId", &C::projectId, required), field("skill", &C::skill), field("schedule", &C::schedule),
        field("enabled", &C::enabled), field("autoStart", &C::autoStart), field("keepAlive", &C::keepAlive),
        field("saveHistory", &C::saveHistory), field("description", &C::description),
        field("cronPayload", &C::cronPayload), field("schedules", &C::schedules),
        field("telegramBotToken", &C::telegramBotToken), field("telegramAllowedChatIds", &C::telegramAllowedChatIds),
        field("telegramEnabled", &C::telegramEnabled), field("permissionMode", &C::permissionMode),
        field("modelId", &C::modelId), field("restartOnTrigger", &C::restartOnTrigger),
        field("telegramProxyUrl", &C::telegramProxyUrl));
};

}  // namespace kestrova::record
