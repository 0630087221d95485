// The settings document as a whole: golden files read and written back byte
// for byte, the migrations of an old file, the array form and the refusals.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fixtures.hpp"
#include "record/api.hpp"
#include "record/codec.hpp"
#include "record/document.hpp"
#include "settings/app_settings.hpp"
#include "settings/read.hpp"
#include "settings/write.hpp"

using namespace kestrova;
using namespace kestrova::settings;
using settings::testing::fixed_clock;
using settings::testing::fixture;

namespace {

// The position stays in the message here. Syntax errors give a line and column, whereas refusals
// of a value give its path.
std::string read_refusal(std::string_view text) {
    auto r = read_settings_document(text, fixed_clock());
    return r ? "accepted" : r.error().describe();
}

// Parses and converts without the migrations of read_settings_document, so a test sees what the
// record declarations alone produce. If the conversion fails, the failure is recorded and the test
// goes on with a default AppSettings.
AppSettings read_plain(std::string_view text) {
    auto doc = record::parse_document(text);
    EXPECT_TRUE(doc);
    auto s = record::from_value<AppSettings>(std::move(*doc));
    EXPECT_TRUE(s) << s.error().describe();
    return s ? *s : AppSettings{};
}

}  // namespace

TEST(SettingsDocument, FullFileReadsAndWritesBackByteForByte) {
    const std::string text = fixture("full.json");
    auto outcome = read_settings_document(text, fixed_clock());
    ASSERT_TRUE(outcome) << outcome.error().describe();
    // needs_save() tells whether reading changed something that should go back to disk; a current
    // file must not cause a write.
    EXPECT_FALSE(outcome->needs_save());
    EXPECT_EQ(write_settings_text(outcome->settings), text);

    const auto& s = outcome->settings;
    // This is the largest u64. Passing through a double or a signed integer would lose it, and the
    // byte comparison above depends on it too.
    EXPECT_EQ(s.enterDelayMs, 18446744073709551615u);
    EXPECT_EQ(s.projects.at(1).sortOrder, -1);
    EXPECT_EQ(s.agents.at(1).env.size(), 2u);
    EXPECT_EQ(s.goalAgent.promptTemplates.at(1).name, "Mine");
    EXPECT_EQ(s.databaseConnections.at(0).safeMode, DatabaseSafeMode::read_only);
    EXPECT_EQ(s.databaseSafeModeDefault, DatabaseSafeMode::strict);
    // The chat id is negative and does not fit in 32 bits.
    EXPECT_EQ(s.claws.at(0).telegramAllowedChatIds->front(), -1001234567890);
    EXPECT_EQ(s.terminal.lineHeight, 1.25);
}

TEST(SettingsDocument, OldFileIsMigratedAsLoadingDoes) {
    auto outcome = read_settings_document(fixture("legacy.json"), fixed_clock());
    ASSERT_TRUE(outcome) << outcome.error().describe();
    EXPECT_EQ(outcome->removed_legacy_keys,
              (std::vector<std::string>{"orchestrator", "orchestrators", "orchestratorVisible"}));
    // Each migration reports itself through its own flag, so a failure here shows which step did
    // not run.
    EXPECT_TRUE(outcome->seeded_chat_agents);
    EXPECT_TRUE(outcome->converted_claw_schedules);
    EXPECT_TRUE(outcome->normalized_permission_modes);
    ASSERT_EQ(outcome->warnings.size(), 1u);
    // An unknown mode does not refuse the document. It falls back to ask_via_ui and leaves a
    // warning that names the claw and the value found.
    EXPECT_EQ(outcome->warnings[0], "[claw] unknown permissionMode \"Auto_Approve\" of claw c2 read as ask_via_ui");
    EXPECT_EQ(outcome->settings.messagingBridges.size(), 3u);
    EXPECT_EQ(write_settings_text(outcome->settings), fixture("legacy_migrated.json"));

    // The migrated document is stable: reading it again changes nothing.
    auto again = read_settings_document(fixture("legacy_migrated.json"), fixed_clock());
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->needs_save());
    // The bridges are kept in memory after reading but are not part of the written text, so the
    // second reading has none. They are cleared here so that the comparison covers everything
    // else.
    outcome->settings.messagingBridges.clear();
    EXPECT_EQ(again->settings, outcome->settings);
}

TEST(SettingsDocument, EmptyObjectTakesEveryDefault) {
    AppSettings s = read_plain("{}");
    EXPECT_EQ(s.agents, default_agents());
    // Both flags read as false when their keys are absent, while default_settings() sets them to
    // true. An existing file without them can thus be told from a fresh one. They are the only
    // difference, so resetting them below makes the two documents equal.
    EXPECT_FALSE(s.chatAgentsSeeded);
    EXPECT_FALSE(s.sessionTitlesMigrated);
    // Pins the length of the built-in template, so an accidental edit to that long text shows up
    // here.
    EXPECT_EQ(s.commitMessagePromptTemplate.size(), 620u);
    AppSettings fresh = default_settings();
    EXPECT_TRUE(fresh.chatAgentsSeeded);
    fresh.chatAgentsSeeded = fresh.sessionTitlesMigrated = false;
    EXPECT_EQ(s, fresh);

    auto written = nlohmann::ordered_json::parse(write_settings_text(s));
    std::vector<std::string> keys;
    for (auto& [k, v] : written.items()) keys.push_back(k);
    // The order is part of the file format, since a document is written back byte for byte. Of the
    // 50 fields 36 appear: unset ones such as lastLayout and accessKeyHash are left out, as is
    // messagingBridges, while an unset terminalShell is written as null. A new field that is
    // written by default has to be added here at its place.
    const std::vector<std::string> expected = {"terminalShell",
                                               "terminalShellArgs",
                                               "auggieCommand",
                                               "claudeCommand",
                                               "defaultCli",
                                               "slashCommandDelayMs",
                                               "enterDelayMs",
                                               "tabDelayMs",
                                               "commitMessagePromptTemplate",
                                               "commitMessageDiffByteBudget",
                                               "gitPollIntervalSecs",
                                               "autoApplyNonConflicting",
                                               "layoutPresets",
                                               "editor",
                                               "terminal",
                                               "projects",
                                               "sessions",
                                               "agents",
                                               "defaultAgentId",
                                               "autoApprovePermissions",
                                               "soundOnPromptEnd",
                                               "notificationSound",
                                               "chatAgentsSeeded",
                                               "sessionTitlesMigrated",
                                               "worktreeMergeStrategy",
                                               "worktreeRemoveAfterMerge",
                                               "goalAgent",
                                               "sessionGoals",
                                               "pushSubscriptions",
                                               "forwardedPorts",
                                               "sshTunnelRules",
                                               "claws",
                                               "databaseConnections",
                                               "databaseSafeModeDefault",
                                               "databaseCliTools",
                                               "databaseErLayouts"};
    EXPECT_EQ(keys, expected);
    EXPECT_TRUE(written["terminalShell"].is_null());
}

TEST(SettingsDocument, FreshDocumentNeedsNoMigration) {
    // The defaults already carry the flags of finished migrations, so the first reading of a newly
    // written file does not ask for another save.
    auto outcome = read_settings_document(write_settings_text(default_settings()), fixed_clock());
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->needs_save());
    EXPECT_EQ(outcome->settings, default_settings());
}

TEST(SettingsDocument, ArrayForm) {
    // Position 3 is claudeCommand, which an array must supply. With five elements, as below, the
    // remaining 45 take their defaults.
    EXPECT_EQ(read_refusal("[null, null, null]"), "invalid length 3, expected struct AppSettings with 50 elements");
    AppSettings s = read_plain(R"(["zsh", null, null, "claude-dev", "auggie"])");
    EXPECT_EQ(s.terminalShell, "zsh");
    EXPECT_EQ(s.claudeCommand, "claude-dev");
    EXPECT_EQ(s.defaultCli, "auggie");
    EXPECT_EQ(s.tabDelayMs, 100u);
    // Every key by position, as the fresh document holds it, then one more.
    auto object = nlohmann::ordered_json::parse(write_settings_text(default_settings()));
    auto array = nlohmann::ordered_json::array();
    // field_keys gives the keys in declared order, which is the order of the positions. A key the
    // writer left out becomes null, except messagingBridges, which is a list and is given as an
    // empty array.
    for (auto key : record::detail::field_keys<AppSettings>)
        array.push_back(key == "messagingBridges" ? nlohmann::ordered_json::array()
                                                  : object.value(key, nlohmann::ordered_json()));
    ASSERT_EQ(array.size(), 50u);
    EXPECT_EQ(read_plain(array.dump()), default_settings());
    // The surplus element is reported with the full count of 51, unlike the "trailing characters"
    // of a request body read directly from text.
    array.push_back(nullptr);
    EXPECT_EQ(read_refusal(array.dump()), "invalid length 51, expected fewer elements in array");
}

// Null is accepted where a field is optional, such as terminalShell, and refused where it merely
// has a default, such as defaultCli. Keys are matched by case, so DefaultCli is an unknown key and
// its null is ignored. An enum may also be given as an object with the variant as its key and null
// as its value.
TEST(SettingsDocument, Refusals) {
    // Each row is a text and its expected outcome. Columns count bytes up to the point of failure:
    // the goal text that breaks off is 45 bytes long, and the byte 0xe9 is the 19th of its line.
    // Leniency towards a bad goal record covers its content, not broken syntax. A leading byte
    // order mark is not skipped.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"slashCommandDelayMs":0,"lastLayout":7,"terminalShell":null,"sshTunnelConfig":null})", "accepted"},
        {R"({"slashCommandDelayMs":null})", "slashCommandDelayMs: invalid type: null, expected u64"},
        {R"({"slashCommandDelayMs":-1})", "slashCommandDelayMs: invalid value: integer `-1`, expected u64"},
        {R"({"gitPollIntervalSecs":2.5})", "gitPollIntervalSecs: invalid type: floating point `2.5`, expected u64"},
        {R"({"slashCommandDelayMs":"500"})", "slashCommandDelayMs: invalid type: string \"500\", expected u64"},
        {R"({"projects":null})", "projects: invalid type: null, expected a sequence"},
        {R"({"editor":null})", "editor: invalid type: null, expected struct EditorSettings"},
        {R"({"defaultCli":null})", "defaultCli: invalid type: null, expected a string"},
        {R"({"DefaultCli":null,"orchestrators":{"x":[1]}})", "accepted"},
        {R"({"databaseSafeModeDefault":"Strict"})",
         "databaseSafeModeDefault: unknown variant `Strict`, expected one of `read-only`, `strict`, `confirm-destructive`, `off`"},
        {R"({"databaseSafeModeDefault":{"strict":null}})", "accepted"},
        {R"({"messagingBridges":{}})", "messagingBridges: invalid type: map, expected a sequence"},
        {R"({"agents":null})", "agents: invalid type: null, expected a sequence"},
        {R"({"claws":[{"id":"c","name":"n","agentId":"a","projectId":"p"}]})", "claws[0]: missing field `createdAt`"},
        {R"({"sessionGoals":[]})", "sessionGoals: invalid type: sequence, expected a map"},
        // An unreadable goal record is left out; the document still reads.
        {R"({"sessionGoals":{"s":{"targetSessionId":"s","agentId":"a","maxIterations":1,"status":"active"}}})",
         "accepted"},
        {R"({"sessionGoals":{"s":{"targetSessionId":"s","agentId":"a","maxIterations":1,"status":"done"}}})",
         "accepted"},
        {R"({"sessionGoals":{"s":{"targetSessionId":"s"},)", "EOF while parsing a value at line 1 column 45"},
        {R"({"pushSubscriptions":[{"endpoint":"e","keys":{"p256dh":"k"},"createdAt":"t"}]})",
         "pushSubscriptions[0].keys: missing field `auth`"},
        {R"({"databaseErLayouts":null})", "databaseErLayouts: invalid type: null, expected a map"},
        {R"({"databaseErLayouts":{"d::x":[{"id":"n","y":1}]}})", "databaseErLayouts.d::x[0]: missing field `x`"},
        {R"({"goalAgent":null})", "goalAgent: invalid type: null, expected struct Raw"},
        {R"({"terminal":{"lineHeight":"1.5"}})", "terminal.lineHeight: invalid type: string \"1.5\", expected f64"},
        {"3", "invalid type: integer `3`, expected struct AppSettings"},
        {"null", "invalid type: null, expected struct AppSettings"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"defaultCli": "claude",})", "trailing comma at line 1 column 25"},
        {"{\"defaultCli\": \"cl\xe9ude\"}", "invalid unicode code point at line 1 column 19"},
        {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
    };
    // EXPECT_EQ lets the remaining rows run after a failure, and the streamed text tells which row
    // it was.
    for (const auto& [text, expected] : cases) EXPECT_EQ(read_refusal(text), expected) << text;
}

TEST(SettingsDocument, DeeplyNestedTextIsRefusedNotCrashed) {
    // lastLayout takes any JSON value, so nothing but the depth can refuse this. The key and its
    // colon end at column 14 and the 128th bracket stands at 14 + 128 = 142, which is where
    // reading stops. With 127 brackets the text is still accepted.
    std::string deep = R"({"lastLayout":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_EQ(read_refusal(deep), "recursion limit exceeded at line 1 column 142");
    std::string ok = R"({"lastLayout":)" + std::string(127, '[') + std::string(127, ']') + "}";
    EXPECT_EQ(read_refusal(ok), "accepted");
}

TEST(SettingsDocument, KeyGivenTwiceKeepsTheLaterValue) {
    // Reading goes through a parsed document, where the second value replaces the first. A request
    // body read directly from text refuses a repeated key instead.
    AppSettings s = read_plain(R"({"defaultCli":"a","tabDelayMs":1,"defaultCli":"b"})");
    EXPECT_EQ(s.defaultCli, "b");
}

TEST(SettingsDocument, SystemClockGivesUuidsAndUtcTimes) {
    auto clock = system_migration_clock();
    const std::string id = clock.new_id();
    // A UUID is 32 hex digits and 4 hyphens. The size is asserted first because the indexes below
    // rely on it: 14 holds the version digit, and 19 the variant digit, which is one of 8, 9, a
    // and b.
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    EXPECT_NE(clock.new_id(), id);
    const std::string now = clock.now_rfc3339();
    // The offset is written as digits and not as "Z", so times from this clock keep one form.
    // Index 10 follows the ten characters of the date.
    EXPECT_EQ(now.substr(now.size() - 6), "+00:00");
    EXPECT_EQ(now[10], 'T');
}
