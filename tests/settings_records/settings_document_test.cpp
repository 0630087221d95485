// The settings document as a whole: golden files read and written back byte
// for byte, the migrations of an old file, the array form and the refusals.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fixtures.hpp"
#include "record/api.hpp"
#include "record/document.hpp"
#include "settings/app_settings.hpp"
#include "settings/read.hpp"
#include "settings/write.hpp"

using namespace kestrova;
using namespace kestrova::settings;
using settings::testing::fixed_clock;
using settings::testing::fixture;

namespace {

std::string read_refusal(std::string_view text) {
    auto r = read_settings_document(text, fixed_clock());
    return r ? "accepted" : r.error().describe();
}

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
    // A current file needs no migration, so loading it must not lead to a rewrite.
    EXPECT_FALSE(outcome->needs_save());
    // Equal bytes cover key order, indentation and the form of numbers, which a comparison of the
    // settings would miss.
    EXPECT_EQ(write_settings_text(outcome->settings), text);

    const auto& s = outcome->settings;
    // This is 2^64 - 1, the largest unsigned 64-bit value. Reading it through a double or a signed
    // integer would change it.
    EXPECT_EQ(s.enterDelayMs, 18446744073709551615u);
    EXPECT_EQ(s.projects.at(1).sortOrder, -1);
    EXPECT_EQ(s.agents.at(1).env.size(), 2u);
    EXPECT_EQ(s.goalAgent.promptTemplates.at(1).name, "Mine");
    EXPECT_EQ(s.databaseConnections.at(0).safeMode, DatabaseSafeMode::read_only);
    EXPECT_EQ(s.databaseSafeModeDefault, DatabaseSafeMode::strict);
    // Far below -2147483648, the smallest 32-bit value, so chat ids need 64 bits.
    EXPECT_EQ(s.claws.at(0).telegramAllowedChatIds->front(), -1001234567890);
    // 1.25 has an exact binary form, so comparing with == is sound here.
    EXPECT_EQ(s.terminal.lineHeight, 1.25);
}

TEST(SettingsDocument, OldFileIsMigratedAsLoadingDoes) {
    // The fixed clock keeps the result independent of when the test runs, which the byte
    // comparison with the golden file needs.
    auto outcome = read_settings_document(fixture("legacy.json"), fixed_clock());
    ASSERT_TRUE(outcome) << outcome.error().describe();
    EXPECT_EQ(outcome->removed_legacy_keys, (std::vector<std::string>{"orchestrator", "orchestrators", "orchestratorVisible"}));
    EXPECT_TRUE(outcome->seeded_chat_agents);
    EXPECT_TRUE(outcome->converted_claw_schedules);
    EXPECT_TRUE(outcome->normalized_permission_modes);
    // An unknown permission mode does not refuse the document. It is read as ask_via_ui, and the
    // warning quotes the original spelling.
    ASSERT_EQ(outcome->warnings.size(), 1u);
    EXPECT_EQ(outcome->warnings[0], "[claw] unknown permissionMode \"Auto_Approve\" of claw c2 read as ask_via_ui");
    EXPECT_EQ(outcome->settings.messagingBridges.size(), 3u);
    EXPECT_EQ(write_settings_text(outcome->settings), fixture("legacy_migrated.json"));

    // The migrated document is stable: reading it again changes nothing.
    auto again = read_settings_document(fixture("legacy_migrated.json"), fixed_clock());
    ASSERT_TRUE(again);
    // Migration has to settle in one pass; otherwise loading an already migrated file would ask
    // for another save.
    EXPECT_FALSE(again->needs_save());
    EXPECT_EQ(again->settings, outcome->settings);
}
