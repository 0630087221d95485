/*
 * Gathers the persisted settings into one value type and ties each member to its JSON key, so that
 * one table drives both reading and writing. The member initialisers supply what a missing key
 * takes, and the Schema specialisation at the end pairs key texts with member pointers and adds
 * flags for keys that are left out, withheld or only read. Nested records such as claws and
 * database connections bring a Schema of their own from their headers. A new setting needs a
 * member and a field entry: a member without an entry still compiles, but its value never reaches
 * the stored document.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "record/ordered_map.hpp"
#include "record/raw_json.hpp"
#include "record/schema.hpp"
#include "settings/agent.hpp"
#include "settings/claw.hpp"
#include "settings/cli_tools.hpp"
#include "settings/database.hpp"
#include "settings/defaults.hpp"
#include "settings/goal.hpp"
#include "settings/preferences.hpp"
#include "settings/project.hpp"
#include "settings/tunnels.hpp"

namespace kestrova::settings {

// The settings document `settings.json`: nearly all configuration and user
// state. A default-constructed value holds what each key takes when it is
// missing from a stored file; default_settings() is the fresh document.
struct AppSettings {
    // These four stay disengaged until a value is given, which keeps "not set" apart from an empty
    // text or an empty argument list.
    std::optional<std::string> terminalShell;
    std::optional<std::vector<std::string>> terminalShellArgs;
    std::optional<std::string> auggieCommand;
    std::optional<std::string> claudeCommand;
    // Starts as "claude", without the "builtin:" prefix that the default of defaultAgentId
    // carries, so the two texts are not interchangeable.
    std::string defaultCli = default_cli();
    std::uint64_t slashCommandDelayMs = 500;
    std::uint64_t enterDelayMs = 250;
    std::uint64_t tabDelayMs = 100;
    std::optional<std::string> commitMessageProviderKind;
    std::optional<std::string> commitMessageProviderUrl;
    std::optional<std::string> commitMessageModel;
    // The schema marks only the fallback below as secret; the reference is an ordinary key.
    std::optional<std::string> commitMessageApiKeyRef;
    std::optional<std::string> commitMessageApiKeyRefFallback;
    // The whole prompt is stored, so a document that already holds this key keeps its wording when
    // the built-in prompt changes.
    std::string commitMessagePromptTemplate = default_commit_message_prompt();
    std::uint64_t commitMessageDiffByteBudget = 20000;
    std::uint64_t gitPollIntervalSecs = 3;
    bool autoApplyNonConflicting = true;
    // Held as raw JSON without a typed model. A null value leaves the key out of the written
    // document, as for projectLayouts.
    record::RawJson lastLayout;
    std::vector<LayoutPreset> layoutPresets;
    EditorSettings editor;
    TerminalDisplaySettings terminal;
    std::vector<SettingsProject> projects;
    std::vector<SettingsSession> sessions;
    record::RawJson projectLayouts;
    // A document without this key starts from default_agents(), whereas the other plain lists here
    // start empty.
    std::vector<AgentEntry> agents = default_agents();
    std::string defaultAgentId = default_agent_id();
    std::string autoApprovePermissions = default_auto_approve_permissions();
    bool soundOnPromptEnd = false;
    std::string notificationSound = default_notification_sound();
    // These two flags must start false: an older document lacks the keys and has to count as not
    // yet migrated. An initialiser of true would mark such documents as done.
    bool chatAgentsSeeded = false;
    bool sessionTitlesMigrated = false;
    std::string worktreeMergeStrategy = default_worktree_merge_strategy();
    bool worktreeRemoveAfterMerge = true;
    GoalAgentConfig goalAgent;
    SessionGoalMap sessionGoals;
    std::optional<std::string> accessKeyHash;
    std::optional<std::string> sessionSecret;
    std::optional<std::string> vapidPublicKey;
    std::optional<std::string> vapidPrivateKey;
    std::optional<std::string> vapidContact;
    // The secret flag covers the list as a whole, not single fields of its entries.
    std::vector<PushSubscription> pushSubscriptions;
    std::vector<ForwardedPort> forwardedPorts;
    std::optional<SshTunnelConfig> sshTunnelConfig;
    std::vector<SshTunnelRule> sshTunnelRules;
    std::vector<ClawDefinition> claws;
    // Loading a document and saving it again drops this key, so code that needs the entries has to
    // take them from the loaded value.
    std::vector<record::RawJson> messagingBridges;  // read, never written
    std::vector<DatabaseConnection> databaseConnections;
    DatabaseSafeMode databaseSafeModeDefault = DatabaseSafeMode::confirm_destructive;
    CliToolsConfig databaseCliTools;
    ErLayouts databaseErLayouts;

    // Compares messagingBridges too, so two values can be unequal although they would be written
    // as the same JSON. Each member type must be comparable, or this operator is deleted.
    friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

// The document of a fresh installation: the missing-key values, except that
// the one-time migrations count as done.
AppSettings default_settings();

}  // namespace kestrova::settings

namespace kestrova::record {

// Key text and member name are independent. Renaming a member leaves stored documents readable as
// long as the text stays, while changing the text makes existing documents count as lacking that
// key.
template <>
struct Schema<settings::AppSettings> {
    using S = settings::AppSettings;
    static constexpr std::string_view type_name = "AppSettings";
    static constexpr auto fields = record::fields(
        field("terminalShell", &S::terminalShell, no_default),
        field("terminalShellArgs", &S::terminalShellArgs, no_default),
        field("auggieCommand", &S::auggieCommand, no_default), field("claudeCommand", &S::claudeCommand, no_default),
        field("defaultCli", &S::defaultCli), field("slashCommandDelayMs", &S::slashCommandDelayMs),
        field("enterDelayMs", &S::enterDelayMs), field("tabDelayMs", &S::tabDelayMs),
        field("commitMessageProviderKind", &S::commitMessageProviderKind, omit_if_absent),
        field("commitMessageProviderUrl", &S::commitMessageProviderUrl, omit_if_absent),
        field("commitMessageModel", &S::commitMessageModel, omit_if_absent),
        field("commitMessageApiKeyRef", &S::commitMessageApiKeyRef, omit_if_absent),
        field("commitMessageApiKeyRefFallback", &S::commitMessageApiKeyRefFallback, omit_if_absent, secret),
        field("commitMessagePromptTemplate", &S::commitMessagePromptTemplate),
        field("commitMessageDiffByteBudget", &S::commitMessageDiffByteBudget),
        field("gitPollIntervalSecs", &S::gitPollIntervalSecs),
        field("autoApplyNonConflicting", &S::autoApplyNonConflicting),
        field("lastLayout", &S::lastLayout, omit_if_null), field("layoutPresets", &S::layoutPresets),
        field("editor", &S::editor), field("terminal", &S::terminal), field("projects", &S::projects),
        field("sessions", &S::sessions), field("projectLayouts", &S::projectLayouts, omit_if_null),
        field("agents", &S::agents), field("defaultAgentId", &S::defaultAgentId),
        field("autoApprovePermissions", &S::autoApprovePermissions), field("soundOnPromptEnd", &S::soundOnPromptEnd),
        field("notificationSound", &S::notificationSound), field("chatAgentsSeeded", &S::chatAgentsSeeded),
        field("sessionTitlesMigrated", &S::sessionTitlesMigrated),
        field("worktreeMergeStrategy", &S::worktreeMergeStrategy),
        field("worktreeRemoveAfterMerge", &S::worktreeRemoveAfterMerge), field("goalAgent", &S::goalAgent),
        field("sessionGoals", &S::sessionGoals), field("accessKeyHash", &S::accessKeyHash, omit_if_absent, secret),
        field("sessionSecret", &S::sessionSecret, omit_if_absent, secret),
        field("vapidPublicKey", &S::vapidPublicKey, omit_if_absent),
        field("vapidPrivateKey", &S::vapidPrivateKey, omit_if_absent, secret),
        field("vapidContact", &S::vapidContact, omit_if_absent),
        field("pushSubscriptions", &S::pushSubscriptions, secret), field("forwardedPorts", &S::forwardedPorts),
        field("sshTunnelConfig", &S::sshTunnelConfig, omit_if_absent), field("sshTunnelRules", &S::sshTunnelRules),
        field("claws", &S::claws), field("messagingBridges", &S::messagingBridges, never_written),
        field("databaseConnections", &S::databaseConnections),
        field("databaseSafeModeDefault", &S::databaseSafeModeDefault), field("databaseCliTools", &S::databaseCliTools),
        field("databaseErLayouts", &S::databaseErLayouts));
};

}  // namespace kestrova::record
