/*
 * Defines the goal records of the settings document and the schemas that tie their members to
 * stored keys. Reading takes two steps: the stored object fills a Raw struct, then from_raw
 * converts it into the record the program uses. The Raw structs accept older keys and keep absent
 * lists distinguishable, while the final records hold the migrated result. A new persisted member
 * therefore has to be added to the raw struct, the final struct, both field lists and the
 * conversion function.
 */
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "record/ordered_map.hpp"
#include "record/read_error.hpp"
#include "record/schema.hpp"

namespace kestrova::settings {

// One goal-judging prompt template.
struct PromptTemplate {
    std::string id;
    std::string name;
    std::string content;
    friend bool operator==(const PromptTemplate&, const PromptTemplate&) = default;
};

// A saved list of success criteria.
struct CriteriaPreset {
    std::string id;
    std::string name;
    std::vector<std::string> criteria;
    friend bool operator==(const CriteriaPreset&, const CriteriaPreset&) = default;
};

// Declared ahead of the config structs because their default member initializers call these two
// functions.
std::vector<PromptTemplate> default_prompt_templates();
std::string default_handoff_template();

// The defaults of the judging agent (document key `goalAgent`).
struct GoalAgentConfig {
    std::optional<std::string> agentId;
    // A default-constructed config already holds one complete template, the same list the
    // migration falls back to when nothing usable is stored.
    std::vector<PromptTemplate> promptTemplates = default_prompt_templates();
    std::string handoffTemplate = default_handoff_template();
    std::uint32_t defaultMaxIterations = 10;
    std::vector<CriteriaPreset> criteriaPresets;
    friend bool operator==(const GoalAgentConfig&, const GoalAgentConfig&) = default;
};

// The order of the enumerators in these three enums must match the name arrays in the EnumSchema
// specializations below. Inserting a value in the middle of only one of them would shift the
// stored names.
enum class GoalStatus { active, achieved, cancelled, failed };
enum class CriterionStatus { pending, active, archived };
// The underscore is there because continue is a C++ keyword; the stored name is plain "continue".
enum class GoalActionType { continue_, complete };

// One step of a goal. A goal works through its criteria by index, and each criterion carries its
// own status and outcome. In a record migrated from a single successCriteria text, the iteration
// and connection id are copied from the goal itself.
struct Criterion {
    std::string text;
    CriterionStatus status = CriterionStatus::pending;
    // For a migrated criterion this is set only when the goal was achieved and its last action was
    // complete; it then holds that action's text.
    std::optional<std::string> verdict;
    std::uint32_t iteration = 0;
    // Migration takes this from the goal's updatedAt and leaves it empty when that is 0.
    std::optional<std::int64_t> archivedAt;
    std::optional<std::string> goalAgentConnectionId;
    friend bool operator==(const Criterion&, const Criterion&) = default;
};

// The goal attached to one agent session (values of `sessionGoals`); times in
// whole seconds since the Unix epoch.
struct SessionGoal {
    std::string targetSessionId;
    std::optional<std::string> goalAgentConnectionId;
    std::string composerText;
    // Holds at least one entry after session_goal_from_raw, which rejects a record that yields
    // none. A default-constructed goal starts with an empty list.
    std::vector<Criterion> criteriaList;
    // Zero-based position in criteriaList. Reading clamps it to the last entry, so it is a valid
    // index in each goal that came through session_goal_from_raw.
    std::uint32_t currentCriterionIndex = 0;
    // Kept exactly as stored, even when migration has also made a criterion from its trimmed text.
    std::string successCriteria;
    std::string agentId;
    std::uint32_t iteration = 0;
    std::uint32_t maxIterations = 0;
    GoalStatus status = GoalStatus::active;
    std::optional<GoalActionType> lastActionType;
    std::optional<std::string> lastActionText;
    std::vector<std::string> forwardedPrompts;
    std::int64_t startedAt = 0;
    std::int64_t updatedAt = 0;
    std::optional<std::string> terminationReason;
    std::optional<std::string> promptTemplateId;
    friend bool operator==(const SessionGoal&, const SessionGoal&) = default;
};

// `sessionGoals`. Unlike other maps, an entry that does not read is left out
// with a warning (settings/goal_map_codec.hpp): one bad goal record must not
// make the whole document unreadable.
struct SessionGoalMap : record::OrderedMap<SessionGoal> {};

// The stored forms as read, with their legacy keys; the migrations of
// goal_raw.cpp turn them into the records above.
struct GoalAgentConfigRaw {
    std::optional<std::string> agentId;
    // Optional so that an absent key can be told from a stored list, though the migration treats
    // an empty list like an absent one.
    std::optional<std::vector<PromptTemplate>> promptTemplates;
    std::optional<std::string> promptTemplate;  // the single template of earlier versions
    // These initializers repeat those of GoalAgentConfig, since the conversion copies the raw
    // values over the final ones. Changing a default in only one struct would make a read config
    // differ from a fresh one.
    std::string handoffTemplate = default_handoff_template();
    std::uint32_t defaultMaxIterations = 10;
    std::vector<CriteriaPreset> criteriaPresets;
};

// Has the same members as SessionGoal, except that criteriaList is optional, which lets older
// records without that key be read and migrated.
struct SessionGoalRaw {
    std::string targetSessionId;
    std::optional<std::string> goalAgentConnectionId;
    std::string composerText;
    std::optional<std::vector<Criterion>> criteriaList;
    std::uint32_t currentCriterionIndex = 0;
    std::string successCriteria;  // the single criterion of earlier versions
    std::string agentId;
    std::uint32_t iteration = 0;
    std::uint32_t maxIterations = 0;
    GoalStatus status = GoalStatus::active;
    std::optional<GoalActionType> lastActionType;
    std::optional<std::string> lastActionText;
    std::vector<std::string> forwardedPrompts;
    std::int64_t startedAt = 0;
    std::int64_t updatedAt = 0;
    std::optional<std::string> terminationReason;
    std::optional<std::string> promptTemplateId;
};

// The template migration: a stored single `promptTemplate` becomes the
// "default" template when no template list is stored; the list always ends
// up holding a complete "default" template.
std::expected<GoalAgentConfig, record::ReadError> goal_agent_from_raw(GoalAgentConfigRaw&& raw);
// The criteria migration (a stored `successCriteria` becomes the one
// criterion) and the clamping of `currentCriterionIndex`.
std::expected<SessionGoal, record::ReadError> session_goal_from_raw(SessionGoalRaw&& raw);

}  // namespace kestrova::settings

namespace kestrova::record {

// Names stand at the position of their enumerator: cancelled has the value 2 and is names[2].
// Renaming a string changes the stored form, so existing documents with the old name would no
// longer match.
template <>
struct EnumSchema<settings::GoalStatus> {
    static constexpr std::array<std::string_view, 4> names = {"active", "achieved", "cancelled", "failed"};
};
template <>
struct EnumSchema<settings::CriterionStatus> {
    static constexpr std::array<std::string_view, 3> names = {"pending", "active", "archived"};
};
template <>
struct EnumSchema<settings::GoalActionType> {
    static constexpr std::array<std::string_view, 2> names = {"continue", "complete"};
};

// All three members are required, so a stored template without one of them does not read, unlike
// an incomplete prompt text, which the migration can replace.
template <>
struct Schema<settings::PromptTemplate> {
    using P = settings::PromptTemplate;
    static constexpr std::string_view type_name = "PromptTemplate";
    static constexpr auto fields = record::fields(field("id", &P::id, required), field("name", &P::name, required),
                                                  field("content", &P::content, required));
};

template <>
struct Schema<settings::CriteriaPreset> {
    using C = settings::CriteriaPreset;
    static constexpr std::string_view type_name = "CriteriaPreset";
    static constexpr auto fields = record::fields(field("id", &C::id, required), field("name", &C::name, required),
                                                  field("criteria", &C::criteria, required));
};

// Lists both promptTemplates and the older promptTemplate, and requires neither, leaving the
// choice between them to goal_agent_from_raw.
template <>
struct Schema<settings::GoalAgentConfigRaw> {
    using R = settings::GoalAgentConfigRaw;
    static constexpr std::string_view type_name = "Raw";
    static constexpr auto fields = record::fields(
        field("agentId", &R::agentId), field("promptTemplates", &R::promptTemplates),
        field("promptTemplate", &R::promptTemplate), field("handoffTemplate", &R::handoffTemplate),
        field("defaultMaxIterations", &R::defaultMaxIterations), field("criteriaPresets", &R::criteriaPresets));
};

// The raw alias and from_raw connect this record to its stored form. Its own field list has no
// promptTemplate key, because the conversion has already folded that text into promptTemplates.
template <>
struct Schema<settings::GoalAgentConfig> {
    using G = settings::GoalAgentConfig;
    using raw = settings::GoalAgentConfigRaw;
    static std::expected<G, ReadError> from_raw(raw&& r) { return settings::goal_agent_from_raw(std::move(r)); }
    static constexpr auto fields = record::fields(
        field("agentId", &G::agentId), field("promptTemplates", &G::promptTemplates),
        field("handoffTemplate", &G::handoffTemplate), field("defaultMaxIterations", &G::defaultMaxIterations),
        field("criteriaPresets", &G::criteriaPresets));
};

// Only text and status must be present; the other members keep their initializers when their keys
// are absent.
template <>
struct Schema<settings::Criterion> {
    using C = settings::Criterion;
    static constexpr std::string_view type_name = "Criterion";
    static constexpr auto fields = record::fields(
        field("text", &C::text, required), field("status", &C::status, required), field("verdict", &C::verdict),
        field("iteration", &C::iteration), field("archivedAt", &C::archivedAt),
        field("goalAgentConnectionId", &C::goalAgentConnectionId));
};

// Neither criteriaList nor successCriteria is marked required, because either one is enough. That
// rule spans two keys, so session_goal_from_raw checks it and reports the error.
template <>
struct Schema<settings::SessionGoalRaw> {
    using R = settings::SessionGoalRaw;
    static constexpr std::string_view type_name = "Raw";
    static constexpr auto fields = record::fields(
        field("targetSessionId", &R::targetSessionId, required),
        field("goalAgentConnectionId", &R::goalAgentConnectionId), field("composerText", &R::composerText),
        field("criteriaList", &R::criteriaList), field("currentCriterionIndex", &R::currentCriterionIndex),
        field("successCriteria", &R::successCriteria), field("agentId", &R::agentId, required),
        field("iteration", &R::iteration), field("maxIterations", &R::maxIterations, required),
        field("status", &R::status, required), field("lastActionType", &R::lastActionType),
        field("lastActionText", &R::lastActionText), field("forwardedPrompts", &R::forwardedPrompts),
        field("startedAt", &R::startedAt), field("updatedAt", &R::updatedAt),
        field("terminationReason", &R::terminationReason), field("promptTemplateId", &R::promptTemplateId));
};

template <>
struct Schema<settings::SessionGoal> {
    using G = settings::SessionGoal;
    using raw = settings::SessionGoalRaw;
    // Any error returned here makes this one goal unreadable; the codec for SessionGoalMap then
    // skips the entry instead of failing the document.
    static std::expected<G, ReadError> from_raw(raw&& r) { return settings::session_goal_from_raw(std::move(r)); }
    static constexpr auto fields = record::fields(
        field("targetSessionId", &G::targetSessionId), field("goalAgentConnectionId", &G::goalAgentConnectionId),
        field("composerText", &G::composerText), field("criteriaList", &G::criteriaList),
        field("currentCriterionIndex", &G::currentCriterionIndex), field("successCriteria", &G::successCriteria),
        field("agentId", &G::agentId), field("iteration", &G::iteration), field("maxIterations", &G::maxIterations),
        field("status", &G::status), field("lastActionType", &G::lastActionType),
        field("lastActionText", &G::lastActionText), field("forwardedPrompts", &G::forwardedPrompts),
        field("startedAt", &G::startedAt), field("updatedAt", &G::updatedAt),
        field("terminationReason", &G::terminationReason), field("promptTemplateId", &G::promptTemplateId));
};

}  // namespace kestrova::record
