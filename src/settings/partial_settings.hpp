/*
 * Models a settings update as a record in which a missing key, an explicit null and a value stay
 * three different things. Each member is wrapped in `Tristate`, and the `Schema` specialisations
 * at the bottom tie JSON key names to those members, so the record engine can fill them without
 * code per key. Nested settings use their ordinary record types, except `goalAgent`, which has a
 * partial record of its own. Nothing here applies an update; the structs just carry what was sent.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "record/schema.hpp"
#include "record/tristate.hpp"
#include "settings/agent.hpp"
#include "settings/cli_tools.hpp"
#include "settings/database.hpp"
#include "settings/goal.hpp"
#include "settings/preferences.hpp"
#include "settings/project.hpp"
#include "settings/tunnels.hpp"

namespace kestrova::settings {

// Shortens the record layer's wrapper for this header. A plain `std::optional` would not do, since
// it has one empty state and an update needs two: left out and null.
template <class T>
using Tristate = record::Tristate<T>;

// The `goalAgent` of a settings update: each key left out, reset (null) or set.
struct PartialGoalAgentConfig {
    Tristate<std::string> agentId;
    // The list is wrapped as a whole. The type cannot address one template, so a sent array
    // carries the complete list.
    Tristate<std::vector<PromptTemplate>> promptTemplates;
    Tristate<std::string> handoffTemplate;
    Tristate<std::uint32_t> defaultMaxIterations;
    Tristate<std::vector<CriteriaPreset>> criteriaPresets;
};

// The body of PUT /api/settings: 36 keys of the document, each left out, sent
// as null or sent with a value. Keys outside this record (the access-key hash,
// the session secret, push keys, claws, goals, layouts, migration flags) are
// skipped, so an update can never set them.
struct PartialAppSettings {
    Tristate<std::string> terminalShell;
    Tristate<std::vector<std::string>> terminalShellArgs;
    Tristate<std::string> auggieCommand;
    Tristate<std::string> claudeCommand;
    Tristate<std::string> defaultCli;
    Tristate<std::uint64_t> slashCommandDelayMs;
    Tristate<std::uint64_t> enterDelayMs;
    Tristate<std::uint64_t> tabDelayMs;
    Tristate<std::string> commitMessageProviderKind;
    Tristate<std::string> commitMessageProviderUrl;
    Tristate<std::string> commitMessageModel;
    Tristate<std::string> commitMessageApiKeyRef;
    Tristate<std::string> commitMessageApiKeyRefFallback;
    Tristate<std::string> commitMessagePromptTemplate;
    Tristate<std::uint64_t> commitMessageDiffByteBudget;
    Tristate<std::uint64_t> gitPollIntervalSecs;
    Tristate<bool> autoApplyNonConflicting;
    Tristate<std::vector<LayoutPreset>> layoutPresets;
    // Unlike `goalAgent`, this holds the full record, which has no marker for keys left out inside
    // it. An `editor` object with just `codeFontSize` therefore arrives with the other members at
    // their defaults from `EditorSettings`, such as `previewFontSize` 14.
    Tristate<EditorSettings> editor;
    Tristate<TerminalDisplaySettings> terminal;
    Tristate<std::vector<SettingsProject>> projects;
    Tristate<std::vector<SettingsSession>> sessions;
    Tristate<std::vector<AgentEntry>> agents;
    Tristate<std::string> defaultAgentId;
    Tristate<std::string> autoApprovePermissions;
    Tristate<bool> soundOnPromptEnd;
    Tristate<std::string> notificationSound;
    Tristate<std::string> worktreeMergeStrategy;
    Tristate<bool> worktreeRemoveAfterMerge;
    // The nested partial record keeps the three states one level down:
    // `{"goalAgent":{"handoffTemplate":null}}` marks one template as reset and the other four keys
    // as left out.
    Tristate<PartialGoalAgentConfig> goalAgent;
    Tristate<std::vector<ForwardedPort>> forwardedPorts;
    Tristate<SshTunnelConfig> sshTunnelConfig;
    Tristate<std::vector<SshTunnelRule>> sshTunnelRules;
    Tristate<std::vector<DatabaseConnection>> databaseConnections;
    Tristate<DatabaseSafeMode> databaseSafeModeDefault;
    Tristate<CliToolsConfig> databaseCliTools;
};

}  // namespace kestrova::settings

namespace kestrova::record {

// None of these keys carries `required`, so an empty object is a valid `goalAgent` in which
// nothing is set.
template <>
struct Schema<settings::PartialGoalAgentConfig> {
    using G = settings::PartialGoalAgentConfig;
    static constexpr std::string_view type_name = "PartialGoalAgentConfig";
    static constexpr auto fields = record::fields(
        field("agentId", &G::agentId), field("promptTemplates", &G::promptTemplates),
        field("handoffTemplate", &G::handoffTemplate), field("defaultMaxIterations", &G::defaultMaxIterations),
        field("criteriaPresets", &G::criteriaPresets));
};

// A member takes part in reading only through its entry here, so a new setting needs both the
// member above and a `field` line. The string is the key in the request body, and the member
// pointer decides the type. No entry is `required`, which makes `{}` a valid update that asks for
// nothing.
template <>
struct Schema<settings::PartialAppSettings> {
    using P = settings::PartialAppSettings;
    static constexpr std::string_view type_name = "PartialAppSettings";
    static constexpr auto fields = record::fields(
        field("terminalShell", &P::terminalShell), field("terminalShellArgs", &P::terminalShellArgs),
        field("auggieCommand", &P::auggieCommand), field("claudeCommand", &P::claudeCommand),
        field("defaultCli", &P::defaultCli), field("slashCommandDelayMs", &P::slashCommandDelayMs),
        field("enterDelayMs", &P::enterDelayMs), field("tabDelayMs", &P::tabDelayMs),
        field("commitMessageProviderKind", &P::commitMessageProviderKind),
        field("commitMessageProviderUrl", &P::commitMessageProviderUrl),
        field("commitMessageModel", &P::commitMessageModel),
        field("commitMessageApiKeyRef", &P::commitMessageApiKeyRef),
        field("commitMessageApiKeyRefFallback", &P::commitMessageApiKeyRefFallback),
        field("commitMessagePromptTemplate", &P::commitMessagePromptTemplate),
        field("commitMessageDiffByteBudget", &P::commitMessageDiffByteBudget),
        field("gitPollIntervalSecs", &P::gitPollIntervalSecs),
        field("autoApplyNonConflicting", &P::autoApplyNonConflicting), field("layoutPresets", &P::layoutPresets),
        field("editor", &P::editor), field("terminal", &P::terminal), field("projects", &P::projects),
        field("sessions", &P::sessions), field("agents", &P::agents), field("defaultAgentId", &P::defaultAgentId),
        field("autoApprovePermissions", &P::autoApprovePermissions), field("soundOnPromptEnd", &P::soundOnPromptEnd),
        field("notificationSound", &P::notificationSound), field("worktreeMergeStrategy", &P::worktreeMergeStrategy),
        field("worktreeRemoveAfterMerge", &P::worktreeRemoveAfterMerge), field("goalAgent", &P::goalAgent),
        field("forwardedPorts", &P::forwardedPorts), field("sshTunnelConfig", &P::sshTunnelConfig),
        field("sshTunnelRules", &P::sshTunnelRules), field("databaseConnections", &P::databaseConnections),
        field("databaseSafeModeDefault", &P::databaseSafeModeDefault), field("databaseCliTools", &P::databaseCliTools));
};

}  // namespace kestrova::record
