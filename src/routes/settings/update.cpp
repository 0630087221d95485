/*
 * Merges a partial settings body into a full document. Small templates settle what null means for
 * each kind of field: clear it, ignore it, or empty the list. Keys with rules of their own, such
 * as agents, the jump host and the tunnel rules, have separate functions. Nothing is saved and no
 * tunnel is stopped here; the tunnels to stop go back in UpdateOutcome for the caller to act on.
 * Values are moved out of the body, so each can be used once.
 */
#include "routes/settings/update.hpp"

#include <algorithm>

namespace kestrova::routes::settings {

namespace {

using kestrova::settings::AgentEntry;
using kestrova::settings::AppSettings;
using kestrova::settings::PartialAppSettings;
using kestrova::settings::SshTunnelConfig;
using kestrova::settings::SshTunnelRule;
using record::Tristate;

// null clears, a value sets.
template <class T>
void set_or_clear(std::optional<T>& field, Tristate<T>& sent) {
    // An absent key passes both tests and leaves the field as it was. The same holds for the
    // helpers below.
    if (sent.is_null()) field.reset();
    if (sent.has_value()) field = std::move(sent.value());
}

// null changes nothing, a value sets.
template <class T>
void set_if_sent(T& field, Tristate<T>& sent) {
    if (sent.has_value()) field = std::move(sent.value());
}

// null empties the list, a value replaces it.
template <class T>
void replace_or_empty(std::vector<T>& field, Tristate<std::vector<T>>& sent) {
    if (sent.is_null()) field.clear();
    if (sent.has_value()) field = std::move(sent.value());
}

// A value outside the accepted ones is dropped without an error.
void set_if_one_of(std::string& field, Tristate<std::string>& sent, std::initializer_list<std::string_view> accepted) {
    if (sent.has_value() && std::find(accepted.begin(), accepted.end(), sent.value()) != accepted.end())
        field = std::move(sent.value());
}

// The sent list, then every stored built-in agent the list does not name.
std::vector<AgentEntry> merge_agents(std::vector<AgentEntry> sent, const std::vector<AgentEntry>& stored) {
    // With stored built-ins A and B and a sent list of B and C, the result is B, C, A. A stored
    // agent that is not built in disappears when the sent list omits it.
    for (const auto& agent : stored) {
        if (!agent.builtin) continue;
        bool named = std::any_of(sent.begin(), sent.end(), [&](const AgentEntry& a) { return a.id == agent.id; });
        if (!named) sent.push_back(agent);
    }
    return sent;
}

// The document is assigned last, so a failed encryption leaves the stored jump host as it was.
std::expected<void, UpdateRefusal> apply_jump_host(AppSettings& doc, SshTunnelConfig sent,
                                                   const PasswordEncryptor& encrypt_password) {
    // An empty password means "unchanged": the stored one, which is already in its encrypted form,
    // is carried over and must not be encrypted again. With no jump host stored it stays empty.
    if (sent.password.empty()) {
        if (doc.sshTunnelConfig) sent.password = doc.sshTunnelConfig->password;
    } else {
        auto protected_password = encrypt_password(sent.password);
        // Status 500 rather than 400, because the failure lies in the encryption and not in what
        // was sent.
        if (!protected_password)
            return std::unexpected(
                UpdateRefusal{500, "Failed to encrypt password: " + protected_password.error().text});
        sent.password = std::move(*protected_password);
    }
    doc.sshTunnelConfig = std::move(sent);
    return {};
}

// Refuses port clashes within the sent list, then notes which stored rules go away, then replaces
// the list.
std::expected<void, UpdateRefusal> apply_tunnel_rules(AppSettings& doc, std::vector<SshTunnelRule> sent,
                                                      UpdateOutcome& outcome) {
    for (std::size_t i = 0; i < sent.size(); ++i)
        for (std::size_t j = 0; j < sent.size(); ++j) {
            // Rules clash only within one direction, so a local and a remote rule may both use
            // 8080. Local rules are compared by localPort, remote ones by remotePort.
            if (i == j || sent[i].direction != sent[j].direction) continue;
            if (sent[i].direction == "local" && sent[i].localPort == sent[j].localPort)
                return std::unexpected(UpdateRefusal{
                    400, "A local rule for port " + std::to_string(sent[i].localPort) + " already exists"});
            if (sent[i].direction == "remote" && sent[i].remotePort == sent[j].remotePort)
                return std::unexpected(UpdateRefusal{
                    400, "A remote rule for port " + std::to_string(sent[i].remotePort) + " already exists"});
        }
    // Has to run before the list is replaced, as it compares the stored rules with the sent ones.
    // Only ids count: a rule whose id is sent again is kept, whatever else changed in it.
    for (const auto& rule : doc.sshTunnelRules) {
        bool kept = std::any_of(sent.begin(), sent.end(), [&](const SshTunnelRule& r) { return r.id == rule.id; });
        if (!kept) outcome.removed_rule_ids.push_back(rule.id);
    }
    doc.sshTunnelRules = std::move(sent);
    return {};
}

}  // namespace

std::expected<UpdateOutcome, UpdateRefusal> apply_partial_settings(AppSettings& doc, PartialAppSettings body,
                                                                   const PasswordEncryptor& encrypt_password) {
    UpdateOutcome outcome;
    set_or_clear(doc.terminalShell, body.terminalShell);
    set_or_clear(doc.terminalShellArgs, body.terminalShellArgs);
    set_or_clear(doc.auggieCommand, body.auggieCommand);
    set_or_clear(doc.claudeCommand, body.claudeCommand);
    set_if_sent(doc.defaultCli, body.defaultCli);
    set_if_sent(doc.slashCommandDelayMs, body.slashCommandDelayMs);
    set_if_sent(doc.enterDelayMs, body.enterDelayMs);
    set_if_sent(doc.tabDelayMs, body.tabDelayMs);
    set_or_clear(doc.commitMessageProviderKind, body.commitMessageProviderKind);
    set_or_clear(doc.commitMessageProviderUrl, body.commitMessageProviderUrl);
    set_or_clear(doc.commitMessageModel, body.commitMessageModel);
    // The key references point into the credential store; an update may only drop them.
    if (body.commitMessageApiKeyRef.is_null()) {
        // Clearing the main reference clears its fallback as well, while the fallback can also be
        // cleared alone below. A sent value is ignored for both.
        doc.commitMessageApiKeyRef.reset();
        doc.commitMessageApiKeyRefFallback.reset();
    }
    if (body.commitMessageApiKeyRefFallback.is_null()) doc.commitMessageApiKeyRefFallback.reset();
    set_if_sent(doc.commitMessagePromptTemplate, body.commitMessagePromptTemplate);
    // Small values are raised instead of refused: 100 is stored as 512, and there is no upper
    // bound.
    if (body.commitMessageDiffByteBudget.has_value())
        doc.commitMessageDiffByteBudget = std::max<std::uint64_t>(body.commitMessageDiffByteBudget.value(), 512);
    // Clamped instead of refused: 0 becomes 1 and 60 becomes 30.
    if (body.gitPollIntervalSecs.has_value())
        doc.gitPollIntervalSecs = std::clamp<std::uint64_t>(body.gitPollIntervalSecs.value(), 1, 30);
    set_if_sent(doc.autoApplyNonConflicting, body.autoApplyNonConflicting);
    replace_or_empty(doc.layoutPresets, body.layoutPresets);
    set_if_sent(doc.editor, body.editor);
    set_if_sent(doc.terminal, body.terminal);
    set_if_sent(doc.projects, body.projects);
    set_if_sent(doc.sessions, body.sessions);
    // The stored list is read during the merge and overwritten only by the finished result. Null
    // leaves the agents unchanged.
    if (body.agents.has_value()) doc.agents = merge_agents(std::move(body.agents.value()), doc.agents);
    set_if_sent(doc.defaultAgentId, body.defaultAgentId);
    set_if_one_of(doc.autoApprovePermissions, body.autoApprovePermissions, {"ask", "allowAll"});
    set_if_sent(doc.soundOnPromptEnd, body.soundOnPromptEnd);
    if (body.notificationSound.has_value()) {
        const auto& sound = body.notificationSound.value();
        // Any text may follow "custom:". Other unknown names are dropped without an error. The
        // reference is not used after the move.
        if (sound == "abstract" || sound == "cow-mooing" || sound.starts_with("custom:"))
            doc.notificationSound = std::move(body.notificationSound.value());
    }
    set_if_one_of(doc.worktreeMergeStrategy, body.worktreeMergeStrategy, {"merge", "squash", "ff-only"});
    set_if_sent(doc.worktreeRemoveAfterMerge, body.worktreeRemoveAfterMerge);
    // A refusal here or below returns with the earlier keys already written to doc, which is why
    // callers work on a copy.
    if (auto applied = apply_goal_agent(doc.goalAgent, std::move(body.goalAgent)); !applied)
        return std::unexpected(std::move(applied.error()));
    set_if_sent(doc.forwardedPorts, body.forwardedPorts);
    // Clearing the jump host asks for all tunnels to stop but leaves the rule list in place.
    if (body.sshTunnelConfig.is_null()) {
        doc.sshTunnelConfig.reset();
        outcome.stop_all_tunnels = true;
    }
    // Comes after the null case, which it excludes, so an empty sent password still finds the
    // stored config to copy from.
    if (body.sshTunnelConfig.has_value())
        if (auto applied = apply_jump_host(doc, std::move(body.sshTunnelConfig.value()), encrypt_password); !applied)
            return std::unexpected(std::move(applied.error()));
    if (body.sshTunnelRules.is_null()) {
        doc.sshTunnelRules.clear();
        outcome.stop_all_tunnels = true;
    }
    // The stored rules are still intact at this point, as the clearing above runs only for null;
    // the removed ids depend on that.
    if (body.sshTunnelRules.has_value())
        if (auto applied = apply_tunnel_rules(doc, std::move(body.sshTunnelRules.value()), outcome); !applied)
            return std::unexpected(std::move(applied.error()));
    if (body.databaseConnections.is_null()) doc.databaseConnections.clear();
    if (body.databaseConnections.has_value()) {
        // The answer withholds the encrypted password copies; a connection sent
        // back under the same credential reference keeps its stored copy.
        kestrova::settings::keep_withheld_secrets(body.databaseConnections.value(), doc.databaseConnections);
        doc.databaseConnections = std::move(body.databaseConnections.value());
    }
    set_if_sent(doc.databaseSafeModeDefault, body.databaseSafeModeDefault);
    // Null puts the defaults back, and set_if_sent then ignores it. The caller hands the resulting
    // tools to the runner after the save.
    if (body.databaseCliTools.is_null()) doc.databaseCliTools = {};
    set_if_sent(doc.databaseCliTools, body.databaseCliTools);
    return outcome;
}

}  // namespace kestrova::routes::settings
