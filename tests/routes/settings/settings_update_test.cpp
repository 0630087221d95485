/*
 * Tests the rules by which a partial update changes a settings document, without server or file.
 * apply_body parses a body, applies it to a copy of a base document and hands back that copy with
 * the outcome, so each test can look at both. The outcome is either a refusal with status and
 * text, or a note of the tunnels that have to be stopped. The later tests cover the goal agent,
 * whose values are checked most closely.
 */
#include <gtest/gtest.h>

#include "record/api.hpp"
#include "routes/settings/update.hpp"
#include "settings/goal_templates.hpp"

namespace kestrova::routes::settings {
namespace {

using kestrova::settings::AppSettings;
using kestrova::settings::default_settings;
using kestrova::settings::PartialAppSettings;

// Content holding every judge placeholder.
const std::string judge_template =
    "{{goal}} {{conversation}} {{iteration}} {{maxIterations}} {{criterionIndex}} {{totalCriteria}}";

// Leaves a visible mark: pw becomes enc(pw), so a test can tell a freshly protected password from
// one carried over.
std::expected<std::string, kestrova::db::DbError> fake_encrypt(const std::string& password) {
    return "enc(" + password + ")";
}

// The document is kept beside the outcome because the update edits it in place and the outcome
// does not contain it.
struct Applied {
    AppSettings document;
    std::expected<UpdateOutcome, UpdateRefusal> outcome;
};

// The document comes in by value, so a base can serve several cases without one update showing up
// in the next.
Applied apply_body(std::string_view body, AppSettings document = default_settings()) {
    auto partial = record::from_text<PartialAppSettings>(body);
    EXPECT_TRUE(partial) << body << ": " << partial.error().describe();
    auto outcome = apply_partial_settings(document, std::move(*partial), fake_encrypt);
    return {std::move(document), std::move(outcome)};
}

TEST(ApplyPartialSettings, NullAndValuePerKey) {
    // The values set here let the checks below tell a cleared key from one that was left alone.
    auto base = default_settings();
    base.terminalShell = "bash";
    base.defaultCli = "auggie";
    base.commitMessageApiKeyRef = "ref";
    base.commitMessageApiKeyRefFallback = "fallback";
    base.layoutPresets.push_back({"l", "L", "{}", "now"});

    // What null does depends on the key: it clears the shell and the key references and empties
    // the layout presets, but defaultCli keeps its value.
    auto nulls = apply_body(R"({"terminalShell": null, "defaultCli": null, "projects": null, "layoutPresets": null,
                            "commitMessageApiKeyRef": null, "databaseCliTools": null})",
                            base);
    ASSERT_TRUE(nulls.outcome);
    EXPECT_FALSE(nulls.document.terminalShell);
    EXPECT_EQ(nulls.document.defaultCli, "auggie");
    EXPECT_TRUE(nulls.document.layoutPresets.empty());
    EXPECT_FALSE(nulls.document.commitMessageApiKeyRef);
    EXPECT_FALSE(nulls.document.commitMessageApiKeyRefFallback);

    // A key reference can only be cleared, never set.
    auto refs = apply_body(R"({"commitMessageApiKeyRef": "mine", "commitMessageApiKeyRefFallback": null})", base);
    // The new reference is passed over without a refusal, and the old one stays.
    EXPECT_EQ(refs.document.commitMessageApiKeyRef, "ref");
    EXPECT_FALSE(refs.document.commitMessageApiKeyRefFallback);

    // Zero is a value like any other for this delay and is stored as sent, unlike the poll
    // interval below, where it is raised to 1.
    auto sent = apply_body(R"({"terminalShell": "zsh", "terminalShellArgs": ["-l"], "slashCommandDelayMs": 0})", base);
    EXPECT_EQ(sent.document.terminalShell, "zsh");
    EXPECT_EQ(sent.document.terminalShellArgs, std::vector<std::string>{"-l"});
    EXPECT_EQ(sent.document.slashCommandDelayMs, 0u);
}

TEST(ApplyPartialSettings, BoundsAndAcceptedValues) {
    // Pairs a body with a check on the resulting document, because the cases look at different
    // fields.
    struct Case {
        std::string body;
        std::function<bool(const AppSettings&)> holds;
    };
    // Numbers out of range are moved to the nearest bound and not refused: 0 and 45 seconds become
    // 1 and 30, and a budget of 100 becomes 512. Unknown words do not fail either; they end as
    // ask, abstract or merge. For a custom sound the prefix with its colon is enough, even with
    // nothing behind it.
    const Case cases[] =
        {
            {R"({"gitPollIntervalSecs": 0})", [](auto& d) { return d.gitPollIntervalSecs == 1; }},
            {R"({"gitPollIntervalSecs": 45})", [](auto& d) { return d.gitPollIntervalSecs == 30; }},
            {R"({"gitPollIntervalSecs": 30})", [](auto& d) { return d.gitPollIntervalSecs == 30; }},
            {R"({"commitMessageDiffByteBudget": 100})", [](auto& d) { return d.commitMessageDiffByteBudget == 512; }},
            {R"({"commitMessageDiffByteBudget": 513})", [](auto& d) { return d.commitMessageDiffByteBudget == 513; }},
            {R"({"autoApprovePermissions": "allowAll"})",
             [](auto& d) { return d.autoApprovePermissions == "allowAll"; }},
            {R"({"autoApprovePermissions": "deny"})", [](auto& d) { return d.autoApprovePermissions == "ask"; }},
            {R"({"autoApprovePermissions": "Ask"})", [](auto& d) { return d.autoApprovePermissions == "ask"; }},
            {R"({"notificationSound": "custom:bell.wav"})",
             [](auto& d) { return d.notificationSound == "custom:bell.wav"; }},
            {R"({"notificationSound": "custom:"})", [](auto& d) { return d.notificationSound == "custom:"; }},
            {R"({"notificationSound": "cow-mooing"})", [](auto& d) { return d.notificationSound == "cow-mooing"; }},
            {R"({"notificationSound": "custom"})", [](auto& d) { return d.notificationSound == "abstract"; }},
            {R"({"notificationSound": "Abstract"})", [](auto& d) { return d.notificationSound == "abstract"; }},
            {R"({"worktreeMergeStrategy": "ff-only"})", [](auto& d) { return d.worktreeMergeStrategy == "ff-only"; }},
            {R"({"worktreeMergeStrategy": "rebase"})", [](auto& d) { return d.worktreeMergeStrategy == "merge"; }},
            {R"({"databaseCliTools": {"psqlPathOverride": "/usr/bin/psql"}})",
             [](auto& d) {
        // The object is taken as a whole: the body leaves out the dump path, so the one in the
        // base must be gone.
        return d.databaseCliTools.psqlPathOverride == "/usr/bin/psql" && !d.databaseCliTools.pgDumpPathOverride;
             }},
    };
    auto base = default_settings();
    base.databaseCliTools.pgDumpPathOverride = "/opt/pg_dump";
    for (const auto& c : cases) {
        auto applied = apply_body(c.body, base);
        ASSERT_TRUE(applied.outcome) << c.body;
        EXPECT_TRUE(c.holds(applied.document)) << c.body;
    }
}

TEST(ApplyPartialSettings, BuiltInAgentsStay) {
    // Built-in agents missing from the list are added again, so even an empty list gives both.
    auto empty = apply_body(R"({"agents": []})");
    ASSERT_EQ(empty.document.agents.size(), 2u);
    EXPECT_EQ(empty.document.agents[0].id, "builtin:claude");
    EXPECT_EQ(empty.document.agents[1].id, "builtin:auggie");

    // An entry with a built-in id stands for that agent and is kept as sent, its false flag
    // included. Only the missing one is added, behind the sent entries, which gives the order
    // claude, x, auggie.
    auto replaced = apply_body(
        R"({"agents": [{"id": "builtin:claude", "name": "Mine", "command": "c", "builtin": false},
                                         {"id": "x", "name": "X", "command": "x"}]})");
    ASSERT_EQ(replaced.document.agents.size(), 3u);
    EXPECT_EQ(replaced.document.agents[0].name, "Mine");
    EXPECT_FALSE(replaced.document.agents[0].builtin);
    EXPECT_EQ(replaced.document.agents[1].id, "x");
    EXPECT_EQ(replaced.document.agents[2].id, "builtin:auggie");
    EXPECT_EQ(apply_body(R"({"agents": null})").document.agents, default_settings().agents);
}

TEST(ApplyPartialSettings, TunnelsAndTheirBookkeeping) {
    auto base = default_settings();
    // The stored password is already in its protected form, as it would be after an earlier
    // update.
    base.sshTunnelConfig = kestrova::settings::SshTunnelConfig{"jump", 22, "me", "enc(old)"};
    for (const char* id : {"a", "b", "c"}) base.sshTunnelRules.push_back({id, id, "local", 0, "localhost", 0, false});
    for (std::size_t i = 0; i < 3; ++i) base.sshTunnelRules[i].localPort = std::uint16_t(8000 + i);

    // An empty password means no change, since a client is not given the stored one to send back.
    // The rest of the configuration is still replaced, and changing the host does not ask for all
    // tunnels to be stopped.
    auto keep_password = apply_body(
        R"({"sshTunnelConfig": {"host": "jump2", "port": 2222, "username": "me", "password": ""}})", base);
    EXPECT_EQ(keep_password.document.sshTunnelConfig->password, "enc(old)");
    EXPECT_EQ(keep_password.document.sshTunnelConfig->host, "jump2");
    EXPECT_FALSE(keep_password.outcome->stop_all_tunnels);
    auto new_password = apply_body(R"({"sshTunnelConfig": {"host": "jump", "username": "me", "password": "pw"}})",
                                   base);
    // A password that is sent goes through the encrypt function before it is stored.
    EXPECT_EQ(new_password.document.sshTunnelConfig->password, "enc(pw)");

    // Only a is missing from the new list, so only a is reported as removed; c stays known by its
    // id although its direction changes. Both b and c have local port 8001, which is no clash
    // because one is local and the other remote.
    auto rules = apply_body(R"({"sshTunnelRules": [
        {"id": "b", "label": "b", "direction": "local", "localPort": 8001, "remotePort": 1},
        {"id": "c", "label": "c", "direction": "remote", "localPort": 8001, "remotePort": 1},
        {"id": "d", "label": "d", "direction": "local", "localPort": 9000, "remotePort": 1}]})",
                            base);
    ASSERT_TRUE(rules.outcome);
    EXPECT_EQ(rules.outcome->removed_rule_ids, std::vector<std::string>{"a"});
    EXPECT_EQ(rules.document.sshTunnelRules.size(), 3u);

    // Local rules clash on the local port; the differing remote ports do not help.
    auto clash = apply_body(R"({"sshTunnelRules": [
        {"id": "x", "label": "x", "direction": "local", "localPort": 8080, "remotePort": 1},
        {"id": "y", "label": "y", "direction": "local", "localPort": 8080, "remotePort": 2}]})",
                            base);
    ASSERT_FALSE(clash.outcome);
    EXPECT_EQ(clash.outcome.error().status, 400u);
    EXPECT_EQ(clash.outcome.error().text, "A local rule for port 8080 already exists");
    // Remote rules clash on the remote port instead: local ports 1 and 2 differ, yet 9090 appears
    // twice.
    auto remote_clash = apply_body(R"({"sshTunnelRules": [
        {"id": "x", "label": "x", "direction": "remote", "localPort": 1, "remotePort": 9090},
        {"id": "y", "label": "y", "direction": "remote", "localPort": 2, "remotePort": 9090}]})",
                                   base);
    EXPECT_EQ(remote_clash.outcome.error().text, "A remote rule for port 9090 already exists");

    // An emptied list names every removed rule and leaves the flag for stopping everything unset.
    // The flag is set below, where the configuration itself is cleared.
    auto emptied = apply_body(R"({"sshTunnelRules": []})", base);
    EXPECT_EQ(emptied.outcome->removed_rule_ids, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(emptied.outcome->stop_all_tunnels);
    auto cleared = apply_body(R"({"sshTunnelRules": null, "sshTunnelConfig": null})", base);
    EXPECT_TRUE(cleared.outcome->stop_all_tunnels);
    EXPECT_TRUE(cleared.document.sshTunnelRules.empty());
    EXPECT_FALSE(cleared.document.sshTunnelConfig);

    // No protected form, no stored password.
    auto doc = base;
    auto partial = record::from_text<PartialAppSettings>(
        R"({"sshTunnelConfig": {"host": "h", "username": "u", "password": "pw"}})");
    // Encryption fails here, and the whole update is refused with the reason in the text. The
    // status is 500 and not 400, because nothing is wrong with the body.
    auto refused = apply_partial_settings(doc, std::move(*partial),
                                          [](const std::string&) -> std::expected<std::string, kestrova::db::DbError> {
                                              return std::unexpected(kestrova::db::DbError::credential("no key"));
                                          });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 500u);
    EXPECT_EQ(refused.error().text, "Failed to encrypt password: no key");
}

TEST(ApplyPartialSettings, ConnectionsSentBackKeepTheirWithheldPasswordCopies) {
    auto base = default_settings();
    kestrova::settings::DatabaseConnection conn;
    conn.id = "c1";
    conn.name = "db";
    conn.passwordKeychainRef = "ref-1";
    // This copy is withheld from clients, so the bodies below cannot contain it.
    conn.passwordKeychainRefFallback = "encrypted";
    base.databaseConnections.push_back(conn);

    // The id and the reference both match the stored connection, so the withheld copy is carried
    // over while the new name is taken.
    auto same = apply_body(R"({"databaseConnections": [{"id": "c1", "name": "renamed", "driver": "postgres",
                                                       "passwordKeychainRef": "ref-1"}]})",
                           base);
    ASSERT_TRUE(same.outcome);
    EXPECT_EQ(same.document.databaseConnections[0].name, "renamed");
    EXPECT_EQ(same.document.databaseConnections[0].passwordKeychainRefFallback, "encrypted");
    // With another reference the stored copy would belong to a different password, so it is
    // dropped.
    auto other_ref = apply_body(R"({"databaseConnections": [{"id": "c1", "name": "db", "driver": "postgres",
                                                            "passwordKeychainRef": "ref-2"}]})",
                                base);
    EXPECT_FALSE(other_ref.document.databaseConnections[0].passwordKeychainRefFallback);
    EXPECT_TRUE(apply_body(R"({"databaseConnections": null})", base).document.databaseConnections.empty());
}

TEST(ApplyGoalAgent, Refusals) {
    const std::string& valid = judge_template;
    struct Case {
        std::string goal_agent;
        std::string text;
    };
    // The criteria are pasted in as JSON, so a case can pass an empty list or a very long one; id
    // and name are put between quotes as they are.
    auto preset = [](std::string id, std::string name, std::string criteria) {
        return R"({"id": ")" + id + R"(", "name": ")" + name + R"(", "criteria": )" + criteria + "}";
    };
    std::string many_presets = "[";
    // One more than the 200 presets allowed.
    for (int i = 0; i < 201; ++i) many_presets += (i ? "," : "") + preset("p" + std::to_string(i), "n", R"(["c"])");
    many_presets += "]";
    std::string many_criteria = "[";
    // One more than the 50 criteria allowed.
    for (int i = 0; i < 51; ++i) many_criteria += std::string(i ? "," : "") + "\"c\"";
    many_criteria += "]";
    std::string e_acute_101;
    // Each of these letters takes two bytes in UTF-8, so this is 101 characters in 202 bytes.
    // Together with the accepted name of 100 letters further down it shows that the limit counts
    // characters and not bytes.
    for (int i = 0; i < 101; ++i) e_acute_101 += "\xC3\xA9";
    // Each refusal names the place by an index from 0. Ids are compared without their outer
    // blanks, so " a " and "a" are duplicates, and text made of blanks counts as empty. Missing
    // placeholders are listed together and in a fixed order, so a client sees all of them at once.
    // The case with 4001 letters is one over the limit for a criterion.
    const Case cases[] = {
        {R"({"defaultMaxIterations": 0})", "goalAgent.defaultMaxIterations must be in 1..=1000 (got 0)"},
        {R"({"defaultMaxIterations": 1001})", "goalAgent.defaultMaxIterations must be in 1..=1000 (got 1001)"},
        {R"({"promptTemplates": [{"id": " ", "name": "n", "content": ")" + valid + R"("}]})",
         "promptTemplates[0].id must not be empty"},
        {R"({"promptTemplates": [{"id": " a ", "name": "n", "content": ")" + valid +
             R"("}, {"id": "a", "name": "n", "content": ")" + valid + R"("}]})",
         "promptTemplates contains duplicate id 'a'"},
        {R"({"promptTemplates": [{"id": "a", "name": "\t", "content": ")" + valid + R"("}]})",
         "promptTemplates[0].name must not be empty"},
        {R"({"promptTemplates": [{"id": "a", "name": "n", "content": ")" + valid +
             R"("}, {"id": "b", "name": "n", "content": "{{goal}} {{maxIterations}} {{criterionIndex}} {{totalCriteria}}"}]})",
         "promptTemplates[1]: Prompt template is missing required placeholder(s): {{conversation}}, {{iteration}}"},
        {R"({"promptTemplates": [{"id": "a", "name": "n", "content": " \n "}]})",
         "promptTemplates[0]: Prompt template is missing required placeholder(s): {{goal}}, {{conversation}}, "
         "{{iteration}}, {{maxIterations}}, {{criterionIndex}}, {{totalCriteria}}"},
        {R"({"handoffTemplate": "{{nextCriterion}} {{criterionIndex}} {{totalCriteria}}"})",
         "Prompt template is missing required placeholder(s): {{verdict}}"},
        {R"({"criteriaPresets": )" + many_presets + "}", "criteriaPresets has 201 entries; the limit is 200"},
        {R"({"criteriaPresets": [)" + preset("", "n", R"(["c"])") + "]}", "criteriaPresets[0].id must not be empty"},
        {R"({"criteriaPresets": [)" + preset("a", "n", R"(["c"])") + "," + preset(" a", "n", R"(["c"])") + "]}",
         "criteriaPresets contains duplicate id 'a'"},
        {R"({"criteriaPresets": [)" + preset("a", " ", R"(["c"])") + "]}", "criteriaPresets[0].name must not be empty"},
        {R"({"criteriaPresets": [)" + preset("a", e_acute_101, R"(["c"])") + "]}",
         "criteriaPresets[0].name exceeds 100 chars"},
        {R"({"criteriaPresets": [)" + preset("a", "n", "[]") + "]}",
         "criteriaPresets[0].criteria must contain at least one entry"},
        {R"({"criteriaPresets": [)" + preset("a", "n", many_criteria) + "]}",
         "criteriaPresets[0].criteria has 51 entries; the limit is 50"},
        {R"({"criteriaPresets": [)" + preset("a", "n", R"(["x", "y", "   "])") + "]}",
         "criteriaPresets[0].criteria[2] must not be empty"},
        {R"({"criteriaPresets": [)" + preset("a", "n", "[\"" + std::string(4001, 'c') + "\"]") + "]}",
         "criteriaPresets[0].criteria[0] exceeds 4000 chars"},
    };
    for (const auto& c : cases) {
        auto applied = apply_body(R"({"goalAgent": )" + c.goal_agent + "}");
        // Some bodies hold thousands of characters, so a failure shows just the start.
        ASSERT_FALSE(applied.outcome) << c.goal_agent.substr(0, 80);
        EXPECT_EQ(applied.outcome.error().status, 400u);
        EXPECT_EQ(applied.outcome.error().text, c.text);
    }
}

TEST(ApplyGoalAgent, AcceptedValues) {
    // Starts with an agent and a preset of its own, so that keeping, resetting and replacing give
    // different results.
    auto base = default_settings();
    base.goalAgent.agentId = "judge";
    base.goalAgent.criteriaPresets.push_back({"p", "P", {"c"}});

    // An empty object changes nothing, while null puts the whole goal agent back to its defaults.
    auto unchanged = apply_body(R"({"goalAgent": {}})", base);
    EXPECT_EQ(unchanged.document.goalAgent, base.goalAgent);
    auto reset = apply_body(R"({"goalAgent": null})", base);
    EXPECT_EQ(reset.document.goalAgent, kestrova::settings::GoalAgentConfig{});

    // Exactly at the name limit: 100 characters, though 200 bytes.
    std::string e_acute_100;
    for (int i = 0; i < 100; ++i) e_acute_100 += "\xC3\xA9";
    // Also sits on the upper bound for iterations, which is allowed. An empty template list brings
    // back the default templates, and the sent presets replace the stored one.
    auto set = apply_body(R"({"goalAgent": {"defaultMaxIterations": 1000, "promptTemplates": [],
        "criteriaPresets": [{"id": " p1 ", "name": ")" +
                              e_acute_100 + R"(", "criteria": [" x ", "y"]}]}})",
                          base);
    ASSERT_TRUE(set.outcome);
    EXPECT_EQ(set.document.goalAgent.defaultMaxIterations, 1000u);
    EXPECT_EQ(set.document.goalAgent.promptTemplates, kestrova::settings::default_prompt_templates());
    ASSERT_EQ(set.document.goalAgent.criteriaPresets.size(), 1u);
    // The outer blanks of preset ids and criteria are cut off before storing.
    EXPECT_EQ(set.document.goalAgent.criteriaPresets[0].id, "p1");
    EXPECT_EQ(set.document.goalAgent.criteriaPresets[0].criteria, (std::vector<std::string>{"x", "y"}));

    const std::string& valid = judge_template;
    auto untrimmed = apply_body(
        R"({"goalAgent": {"promptTemplates": [{"id": " a ", "name": "A", "content": ")" + valid + R"("}],
        "defaultMaxIterations": null}})",
        base);
    ASSERT_TRUE(untrimmed.outcome);
    ASSERT_EQ(untrimmed.document.goalAgent.promptTemplates.size(), 2u);  // the built-in one is put in front
    EXPECT_EQ(untrimmed.document.goalAgent.promptTemplates[0].id, "default");
    // A template id keeps its blanks, unlike a preset id, although the check for duplicates
    // ignores them.
    EXPECT_EQ(untrimmed.document.goalAgent.promptTemplates[1].id, " a ");
    EXPECT_EQ(untrimmed.document.goalAgent.defaultMaxIterations, 10u);
}

}  // namespace
}  // namespace kestrova::routes::settings
