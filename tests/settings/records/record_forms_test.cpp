// Per-record rules: where each record's array form needs its elements, which
// keys are required, and what the stored forms become.

#include <gtest/gtest.h>

#include "record/api.hpp"
#include "record/document.hpp"
#include "settings/agent.hpp"
#include "settings/claw.hpp"
#include "settings/database.hpp"
#include "settings/goal.hpp"
#include "settings/goal_templates.hpp"
#include "settings/preferences.hpp"
#include "settings/project.hpp"
#include "settings/tunnels.hpp"

using namespace kestrova;
using namespace kestrova::settings;

namespace {

// The stored (file) reader: no positions.
template <class T>
std::string stored(std::string_view text) {
    // Parsing and reading are separate steps, and "not JSON" keeps a mistyped test text from
    // looking like a refusal by the record. describe() puts the path before the message when the
    // fault lies inside a field, as in "lastOpened: invalid type: null, expected a string".
    auto doc = record::parse_document(text);
    if (!doc) return "not JSON";
    auto r = record::from_value<T>(std::move(*doc));
    return r ? "accepted" : r.error().describe();
}

template <class T>
T stored_value(std::string_view text) {
    // The parsed document is dereferenced unchecked, so the text must be valid JSON. Only the
    // record step may fail, and then a default record lets the test carry on.
    auto r = record::from_value<T>(*record::parse_document(text));
    EXPECT_TRUE(r) << text << " -> " << r.error().describe();
    return r ? *r : T{};
}

// One input and the outcome expected from stored(): "accepted" or the complete error text.
struct Case {
    const char* text;
    const char* expected;
};

}  // namespace

TEST(RecordForms, ProjectsAndSessions) {
    // In array form the number in a length error is the index of the first absent element that
    // cannot be left out, not the size of the array. Three elements give 4: index 3 has a default,
    // index 4 has none. Seven are enough, and thirteen are one too many for twelve fields. With
    // several keys missing, the first in field order is named. 2147483648 is one past the largest
    // i32.
    const Case projects[] = {
        {R"(["i","p","n"])", "invalid length 4, expected struct SettingsProject with 12 elements"},
        {R"(["i","p","n",0,null,"c","o"])", "accepted"},
        {R"(["i","p","n",0,null,"c","o",null,null,null,null,null,null])",
         "invalid length 13, expected fewer elements in array"},
        {R"({"id":"i","name":"n","createdAt":"c","lastOpened":"o"})", "missing field `path`"},
        {R"({"id":"i","path":"p"})", "missing field `name`"},
        {R"({"id":"i","Path":"p","name":"n","createdAt":"c","lastOpened":"o"})", "missing field `path`"},
        {R"({"id":"i","path":"p","name":"n","createdAt":"c","lastOpened":null})",
         "lastOpened: invalid type: null, expected a string"},
        {R"({"id":"i","path":"p","name":"n","createdAt":"c","lastOpened":"o","sortOrder":2147483648})",
         "sortOrder: invalid value: integer `2147483648`, expected i32"},
        {R"(7)", "invalid type: integer `7`, expected struct SettingsProject"},
    };
    for (const auto& c : projects) EXPECT_EQ(stored<SettingsProject>(c.text), c.expected) << c.text;

    // Three and five elements both report 6, because indexes 3 to 5 may be left out and index 6
    // may not. A record with ten of its eleven elements is still refused, so here the last one is
    // needed as well.
    const Case sessions[] = {
        {R"(["i","p","t",false,0])", "invalid length 6, expected struct SettingsSession with 11 elements"},
        {R"(["i","p","t",false,0,"claude",null,null,null,"c"])",
         "invalid length 10, expected struct SettingsSession with 11 elements"},
        {R"(["i","p","t"])", "invalid length 6, expected struct SettingsSession with 11 elements"},
        {R"({"id":"i","projectId":"p","title":"t","createdAt":"c","updatedAt":"u","customTitle":1})",
         "customTitle: invalid type: integer `1`, expected a boolean"},
        {R"({"id":"i","projectId":"p","title":"t","createdAt":"c","updatedAt":"u","cliType":null})",
         "cliType: invalid type: null, expected a string"},
    };
    for (const auto& c : sessions) EXPECT_EQ(stored<SettingsSession>(c.text), c.expected) << c.text;
    auto s = stored_value<SettingsSession>(R"({"id":"i","projectId":"p","title":"t","createdAt":"c","updatedAt":"u"})");
    // The default stands in for a missing key only. An explicit null for the same field is refused
    // in the cases above.
    EXPECT_EQ(s.cliType, "claude");
}

TEST(RecordForms, Agents) {
    // Two elements report 3, since the mode at index 2 has a default and the command at index 3
    // has none. Inside an array record the path is the index, [4], and inside a map it is the key,
    // env.K.
    const Case cases[] = {
        {R"(["a","A"])", "invalid length 3, expected struct AgentEntry with 10 elements"},
        {R"(["a","A","pty","x",[],{}])", "invalid length 6, expected struct AgentEntry with 10 elements"},
        {R"(["a","A","pty","x",[],{},null,true,null,null])", "accepted"},
        {R"(["a","A","pty","x","y",{},null,true,null,null])", "[4]: invalid type: string \"y\", expected a sequence"},
        {R"({"id":"a"})", "missing field `name`"},
        {R"({"id":"a","name":"A","command":"c","builtin":null})", "builtin: invalid type: null, expected a boolean"},
        {R"({"id":"a","name":"A","command":"c","env":{"K":1}})", "env.K: invalid type: integer `1`, expected a string"},
    };
    for (const auto& c : cases) EXPECT_EQ(stored<AgentEntry>(c.text), c.expected) << c.text;
    auto a = stored_value<AgentEntry>(R"({"id":"a","name":"A","command":"c","icon":null,"mode":"ACP"})");
    // The mode is kept as written, with no change of case and no check against a list.
    EXPECT_EQ(a.mode, "ACP");
    EXPECT_FALSE(a.icon);
    // An absent icon is left out of the file text, while empty `args` and `env` and a false
    // `builtin` are written in full.
    EXPECT_EQ(record::to_file_text(a),
              "{\n  \"id\": \"a\",\n  \"name\": \"A\",\n  \"mode\": \"ACP\",\n  \"command\": \"c\",\n"
              "  \"args\": [],\n  \"env\": {},\n  \"builtin\": false\n}");
}

TEST(RecordForms, Preferences) {
    // Every element of this record has a default, so an empty array is as good as a missing
    // record.
    EXPECT_EQ(stored_value<EditorSettings>("[]"), EditorSettings{});
    // A short array fills the fields from the front and leaves the rest at their defaults. Line
    // numbers come first.
    EXPECT_FALSE(stored_value<EditorSettings>("[false]").lineNumbers);
    EXPECT_EQ(stored<EditorSettings>(R"({"codeFontSize":13.5})"),
              "codeFontSize: invalid type: floating point `13.5`, expected u32");
    EXPECT_EQ(stored<EditorSettings>(R"("x")"), "invalid type: string \"x\", expected struct EditorSettings");
    EXPECT_EQ(stored<EditorSettings>(R"({"minimap":"true"})"),
              "minimap: invalid type: string \"true\", expected a boolean");
    // A whole number is accepted where a floating point value is expected, but 13.5 for the
    // integer font size above is refused.
    EXPECT_EQ(stored_value<TerminalDisplaySettings>(R"({"lineHeight":2})").lineHeight, 2.0);
    EXPECT_EQ(stored<TerminalDisplaySettings>(R"({"fontWeight":null})"),
              "fontWeight: invalid type: null, expected u32");
    // The layout tree is stored as a string, so a nested object in its place is a type error.
    EXPECT_EQ(stored<LayoutPreset>(R"({"id":"i","name":"n","tree":{}})"), "tree: invalid type: map, expected a string");
    EXPECT_EQ(stored<LayoutPreset>(R"({"id":"i"})"), "missing field `name`");
}

TEST(RecordForms, Claws) {
    // Fourteen elements are the fewest accepted, since `createdAt` sits at index 13 and the rest
    // have defaults. A default does not cover null: `enabled`, `schedules` and `cronPayload` may
    // be missing but not null. 9223372036854775808 is 2^63, one past the largest i64. Faults in
    // nested records carry their index, and a schedule of four elements reports 5 because index 4
    // may be left out.
    const Case claws[] = {
        {R"({"id":"c","name":"n","agentId":"a","projectId":"p"})", "missing field `createdAt`"},
        {R"({"agentId":"a"})", "missing field `id`"},
        {R"(["c","n","a","p",null,null,true,false,true,true,null,"",[]])",
         "invalid length 13, expected struct ClawDefinition with 22 elements"},
        {R"(["c","n","a"])", "invalid length 3, expected struct ClawDefinition with 22 elements"},
        {R"(["c","n","a","p",null,null,true,false,true,true,null,"",[],"t"])", "accepted"},
        {R"({"id":"c","name":"n","agentId":"a","projectId":"p","createdAt":"t","enabled":null})",
         "enabled: invalid type: null, expected a boolean"},
        {R"({"id":"c","name":"n","agentId":"a","projectId":"p","createdAt":"t","schedules":null})",
         "schedules: invalid type: null, expected a sequence"},
        {R"({"id":"c","name":"n","agentId":"a","projectId":"p","createdAt":"t","cronPayload":null})",
         "cronPayload: invalid type: null, expected a string"},
        {R"({"id":"c","name":"n","agentId":"a","projectId":"p","createdAt":"t","telegramLastOffset":9223372036854775808})",
         "telegramLastOffset: invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"id":"c","name":"n","agentId":"a","projectId":"p","createdAt":"t","telegramAllowedChatIds":[1.5]})",
         "telegramAllowedChatIds[0]: invalid type: floating point `1.5`, expected i64"},
        {R"({"id":"c","name":"n","agentId":"a","projectId":"p","createdAt":"t","schedules":[["i","l","c",[]]]})",
         "schedules[0]: invalid length 5, expected struct CronSchedule with 6 elements"},
        {R"({"id":"c","name":"n","agentId":"a","projectId":"p","createdAt":"t","schedules":["x"]})",
         "schedules[0]: invalid type: string \"x\", expected struct CronSchedule"},
        {R"({"id":"c","name":"n","agentId":"a","projectId":"p","createdAt":"t","schedules":[{"id":"i","cron":"c","prompts":[],"createdAt":"t"}]})",
         "schedules[0]: missing field `label`"},
    };
    for (const auto& c : claws) EXPECT_EQ(stored<ClawDefinition>(c.text), c.expected) << c.text;

    // Sets apart what is dropped on writing from what is kept. The null skill, the colour and the
    // empty `cronPayload` disappear, while the empty chat list and the false `telegramEnabled`
    // stay, because they were set explicitly. The switches that were not given appear with their
    // defaults.
    auto claw = stored_value<ClawDefinition>(
        R"({"id":"c","name":"n","agentId":"a","projectId":"p","createdAt":"t","skill":null,"color":"red",)"
        R"("telegramAllowedChatIds":[],"telegramEnabled":false,"cronPayload":""})");
    EXPECT_EQ(
        record::to_json_text(claw),
        R"({"id":"c","name":"n","agentId":"a","projectId":"p","enabled":true,"autoStart":false,"keepAlive":true,)"
        R"("saveHistory":true,"schedules":[],"createdAt":"t","telegramAllowedChatIds":[],"telegramEnabled":false,)"
        R"("restartOnTrigger":false})");
}

TEST(RecordForms, ClawPermissionModes) {
    // No mode at all means automatic approval.
    EXPECT_EQ(claw_permission_mode(std::nullopt), ClawPermissionMode::auto_approve);
    EXPECT_EQ(claw_permission_mode(std::string("auto_approve")), ClawPermissionMode::auto_approve);
    EXPECT_EQ(claw_permission_mode(std::string("deny_all")), ClawPermissionMode::deny_all);
    EXPECT_EQ(claw_permission_mode(std::string("ask_via_telegram")), ClawPermissionMode::ask_via_telegram);
    EXPECT_EQ(claw_permission_mode(std::string("ask_via_ui")), ClawPermissionMode::ask_via_ui);
    EXPECT_EQ(claw_permission_mode(std::string("ASK_VIA_UI")), ClawPermissionMode::ask_via_ui);
    // Text that is not recognised falls back to asking in the UI, not to automatic approval, so a
    // misspelt mode asks instead of approving.
    EXPECT_EQ(claw_permission_mode(std::string("yolo")), ClawPermissionMode::ask_via_ui);
}

TEST(RecordForms, DatabaseConnections) {
    // A driver is either a name or a map with one key whose value is null, so {"postgres":1} fails
    // on its value and {} on its size. 65536 and 4294967296 are one past the largest u16 and u32.
    // The nested tunnel calls its account `user`, and `username` does not replace it. Eleven
    // elements report 12, because the tags at index 11 have a default. Sixteen of twenty are
    // enough.
    const Case cases[] = {
        {R"({"id":"d","driver":"postgres"})", "missing field `name`"},
        {R"({"driver":"postgres"})", "missing field `id`"},
        {R"({"id":"d","name":"n","driver":"postgresql"})",
         "driver: unknown variant `postgresql`, expected one of `mysql`, `mariadb`, `postgres`, `sqlite`, `mongo`, `redis`"},
        {R"({"id":"d","name":"n","driver":null})", "driver: invalid type: null, expected string or map"},
        {R"({"id":"d","name":"n","driver":5})", "driver: invalid type: integer `5`, expected string or map"},
        {R"({"id":"d","name":"n","driver":{"postgres":1}})", "driver: invalid type: integer `1`, expected unit"},
        {R"({"id":"d","name":"n","driver":{}})", "driver: invalid value: map, expected map with a single key"},
        {R"({"id":"d","name":"n","driver":"redis","port":65536})",
         "port: invalid value: integer `65536`, expected u16"},
        {R"({"id":"d","name":"n","driver":"redis","maxConnections":4294967296})",
         "maxConnections: invalid value: integer `4294967296`, expected u32"},
        {R"({"id":"d","name":"n","driver":"redis","tags":null})", "tags: invalid type: null, expected a sequence"},
        {R"({"id":"d","name":"n","driver":"redis","sshTunnel":{}})", "sshTunnel: missing field `host`"},
        {R"({"id":"d","name":"n","driver":"redis","sshTunnel":"x"})",
         "sshTunnel: invalid type: string \"x\", expected struct SshTunnelConfig"},
        {R"({"id":"d","name":"n","driver":"redis","sshTunnel":["h"]})",
         "sshTunnel: invalid length 2, expected struct SshTunnelConfig with 10 elements"},
        {R"({"id":"d","name":"n","driver":"redis","sshTunnel":{"host":"h","username":"u","remoteHost":"r","remotePort":1}})",
         "sshTunnel: missing field `user`"},
        {R"({"id":"d","name":"n","driver":"redis","sshTunnel":{"host":"h","user":"u","remoteHost":"r","remotePort":1,"port":null}})",
         "sshTunnel.port: invalid type: null, expected u16"},
        {R"(["d","n","redis",null,null,null,null,null,null,null,null])",
         "invalid length 12, expected struct DatabaseConnection with 20 elements"},
        {R"(["d","n","redis",null,null,null,null,null,null,null,null,[],null,null,null,null])", "accepted"},
    };
    for (const auto& c : cases) EXPECT_EQ(stored<DatabaseConnection>(c.text), c.expected) << c.text;

    // The map form of the driver is written back as the plain name. The `password` key does not
    // reach the output, and the unset fields appear as null here, whereas a claw leaves them out.
    auto conn = stored_value<DatabaseConnection>(
        R"({"id":"d","name":"n","driver":{"postgres":null},"password":"hunter2"})");
    EXPECT_EQ(record::to_json_text(conn),
              R"({"id":"d","name":"n","driver":"postgres","host":null,"port":null,"username":null,)"
              R"("passwordKeychainRef":null,"database":null,"sslmode":null,"filePath":null,"tags":[],"color":null,)"
              R"("environment":null,"sshTunnel":null,"safeMode":null,"maxConnections":null,"linkedSqlFolders":[],)"
              R"("createdAt":"","updatedAt":""})");
    EXPECT_EQ(stored<ErNodePosition>(R"(["n",1])"), "invalid length 2, expected struct ErNodePosition with 3 elements");
    EXPECT_EQ(safe_mode_text(DatabaseSafeMode::confirm_destructive), "confirm-destructive");
    EXPECT_EQ(driver_text(DbDriver::mongo), "mongo");
}

TEST(RecordForms, WithheldSecretsSurviveAnUpdateThatOmitsThem) {
    // Each secret has a reference and a fallback copy. The stored record carries three such pairs,
    // one for the database password and two inside the tunnel.
    DatabaseConnection stored_conn;
    stored_conn.id = "d";
    stored_conn.passwordKeychainRef = "db:d";
    stored_conn.passwordKeychainRefFallback = "old-copy";
    stored_conn.sshTunnel = DatabaseSshTunnel{};
    stored_conn.sshTunnel->keyPassphraseKeychainRef = "ssh:d";
    stored_conn.sshTunnel->keyPassphraseKeychainRefFallback = "old-passphrase";
    stored_conn.sshTunnel->passwordKeychainRef = "ssh-pw:d";
    stored_conn.sshTunnel->passwordKeychainRefFallback = "old-ssh-password";

    // What a client sends back after reading the answer: the copies are gone.
    auto answered = record::from_text<DatabaseConnection>(record::to_json_text(stored_conn));
    ASSERT_TRUE(answered);
    EXPECT_FALSE(answered->passwordKeychainRefFallback);
    // This copy keeps the reference "db:d" but takes the id "e", whose stored record refers to
    // "db:old". The password reference therefore looks changed, while the tunnel references still
    // agree.
    DatabaseConnection changed_ref = *answered;
    changed_ref.id = "e";
    DatabaseConnection other;
    other.id = "new";
    // One entry for each situation: unchanged, unknown to the store, and known but with a new
    // password reference.
    std::vector<DatabaseConnection> list{*answered, other, changed_ref};
    DatabaseConnection stored_e = stored_conn;
    stored_e.id = "e";
    stored_e.passwordKeychainRef = "db:old";
    // Updates the list in place, pairing entries by id. A fallback copy comes back only where the
    // incoming reference equals the stored one.
    keep_withheld_secrets(list, {stored_conn, stored_e});
    // Whole records are compared, so all three copies must be back and nothing else may have
    // changed.
    EXPECT_EQ(list[0], stored_conn);
    EXPECT_FALSE(list[1].passwordKeychainRefFallback);
    // The stored copy belongs to the old reference "db:old". Restoring it would pair the new
    // reference with the wrong secret.
    EXPECT_FALSE(list[2].passwordKeychainRefFallback);
    // The decision is made for each secret on its own: the changed password reference does not
    // hold back the passphrase, whose reference still matches.
    EXPECT_EQ(list[2].sshTunnel->keyPassphraseKeychainRefFallback, "old-passphrase");
}

TEST(RecordForms, JumpHostRulesPortsAndSubscriptions) {
    // This is the four-field jump host record, although the message uses the same struct name as
    // the ten-field tunnel of a database connection. One element reports 2 because the port at
    // index 1 has a default, and an empty array reports 0 because the host has none.
    EXPECT_EQ(stored<SshTunnelConfig>(R"(["h"])"), "invalid length 2, expected struct SshTunnelConfig with 4 elements");
    EXPECT_EQ(stored<SshTunnelConfig>("[]"), "invalid length 0, expected struct SshTunnelConfig with 4 elements");
    EXPECT_EQ(stored<SshTunnelConfig>(R"(["h",22,"u","p",1])"), "invalid length 5, expected fewer elements in array");
    auto host = stored_value<SshTunnelConfig>(R"({"host":"h","username":"u"})");
    EXPECT_EQ(host.port, 22);
    // The file text includes the password even when it is empty.
    EXPECT_EQ(record::to_file_text(host),
              "{\n  \"host\": \"h\",\n  \"port\": 22,\n  \"username\": \"u\",\n  \"password\": \"\"\n}");
    // The JSON form has no password key, so the two writers are not interchangeable: a file
    // written from this text would lose the field.
    EXPECT_EQ(record::to_json_text(host), R"({"host":"h","port":22,"username":"u"})");
    // Four elements report 5: index 4 may be left out, index 5 may not. The next check passes with
    // six of seven, so the last element has a default.
    EXPECT_EQ(stored<SshTunnelRule>(R"(["r","l","local",1])"),
              "invalid length 5, expected struct SshTunnelRule with 7 elements");
    // The direction is plain text and keeps its capital, and an unfamiliar spelling is not refused
    // here.
    EXPECT_EQ(stored_value<SshTunnelRule>(R"(["r","l","Local",1,"h",2])").direction, "Local");
    EXPECT_EQ(stored<ForwardedPort>("{}"), "missing field `port`");
    EXPECT_EQ(stored_value<ForwardedPort>(R"([3000,"web"])").label, "web");
    // The nested keys may take the array form too, with both elements required.
    EXPECT_EQ(stored<PushSubscription>(R"({"endpoint":"e","keys":["k"],"createdAt":"t"})"),
              "keys: invalid length 1, expected struct PushSubscriptionKeys with 2 elements");
}

TEST(RecordForms, GoalAgentTemplateMigration) {
    // Holds all six placeholders, which is what lets an old single template survive the migration
    // below.
    const std::string complete =
        "{{goal}} {{conversation}} {{iteration}} {{maxIterations}} {{criterionIndex}} {{totalCriteria}}";
    auto read = [](const std::string& text) { return stored_value<GoalAgentConfig>(text); };

    EXPECT_EQ(read("{}"), GoalAgentConfig{});
    EXPECT_EQ(read("[]"), GoalAgentConfig{});
    auto single = read(R"({"promptTemplate":")" + complete + R"("})");
    ASSERT_EQ(single.promptTemplates.size(), 1u);
    // The old single text turns into a list of one, under the id and name of the default template.
    EXPECT_EQ(single.promptTemplates[0], (PromptTemplate{"default", "Default", complete}));
    // A blank text, and one that lacks placeholders, are both dropped in favour of the built-in
    // templates.
    EXPECT_EQ(read(R"({"promptTemplate":"   "})").promptTemplates, default_prompt_templates());
    EXPECT_EQ(read(R"({"promptTemplate":"{{goal}} only"})").promptTemplates, default_prompt_templates());
    // An empty list counts as no list, so the old single text is still taken over.
    EXPECT_EQ(read(R"({"promptTemplates":[],"promptTemplate":")" + complete + R"("})").promptTemplates[0].content,
              complete);
    EXPECT_EQ(read(R"({"promptTemplates":null,"promptTemplate":null})").promptTemplates, default_prompt_templates());

    // A list with entries wins over the old text, which is ignored even though it is complete.
    // Since no entry has the id "default", the built-in one goes in front and the user's template
    // moves to index 1.
    auto mine = read(R"({"promptTemplates":[{"id":"mine","name":"M","content":"x"}],"promptTemplate":")" + complete +
                     R"("})");
    ASSERT_EQ(mine.promptTemplates.size(), 2u);
    EXPECT_EQ(mine.promptTemplates[0], default_prompt_templates()[0]);
    EXPECT_EQ(mine.promptTemplates[1].content, "x");

    // The user's own default keeps its name, but content without the placeholders is replaced by
    // the built-in prompt.
    auto own = read(R"({"promptTemplates":[{"id":"default","name":"Own","content":"none"}]})");
    EXPECT_EQ(own.promptTemplates[0].name, "Own");
    EXPECT_EQ(own.promptTemplates[0].content, default_judge_prompt());
    // "Default" with a capital is a different id, so the built-in template is added beside it.
    auto capital = read(R"({"promptTemplates":[{"id":"Default","name":"D","content":"x"}]})");
    EXPECT_EQ(capital.promptTemplates.size(), 2u);

    EXPECT_EQ(stored<GoalAgentConfig>(R"({"handoffTemplate":null})"),
              "handoffTemplate: invalid type: null, expected a string");
    // The message says "invalid value" and not "invalid type" because -1 is an integer, only
    // outside the range of u32.
    EXPECT_EQ(stored<GoalAgentConfig>(R"({"defaultMaxIterations":-1})"),
              "defaultMaxIterations: invalid value: integer `-1`, expected u32");
    EXPECT_EQ(stored<GoalAgentConfig>(R"({"criteriaPresets":null})"),
              "criteriaPresets: invalid type: null, expected a sequence");
    // Six elements are the limit, so a seventh is refused even though the first six are fine.
    EXPECT_EQ(stored<GoalAgentConfig>(R"([null,null,null,"h",1,[],7])"),
              "invalid length 7, expected fewer elements in array");
    EXPECT_EQ(stored<GoalAgentConfig>(R"({"promptTemplates":[["a","b"]]})"),
              "promptTemplates[0]: invalid length 2, expected struct PromptTemplate with 3 elements");
    EXPECT_EQ(stored<GoalAgentConfig>(R"({"promptTemplates":[{"id":"a","name":"b"}]})"),
              "promptTemplates[0]: missing field `content`");

    auto written = record::to_file_text(single);
    // The quote in the search text matters: `promptTemplate"` does not match the current key
    // `promptTemplates"`, so only the old key would be found.
    EXPECT_EQ(written.find("promptTemplate\""), std::string::npos);
}

TEST(RecordForms, SessionGoalCriteriaMigrationAndClamping) {
    const std::string base = R"("targetSessionId":"t","agentId":"a","maxIterations":5)";
    // Adds the required fields around the part under test. The comma is fixed, so `extra` must not
    // be empty.
    auto goal = [&](const std::string& extra) { return stored_value<SessionGoal>("{" + base + "," + extra + "}"); };

    // A goal without a criteria list gets one made from its old text: "  C  " is trimmed to "C",
    // and the new criterion takes over the goal's status and iteration. The old field itself keeps
    // its blanks.
    auto active = goal(R"("status":"active","successCriteria":"  C  ","iteration":2)");
    ASSERT_EQ(active.criteriaList.size(), 1u);
    EXPECT_EQ(active.criteriaList[0].text, "C");
    EXPECT_EQ(active.criteriaList[0].status, CriterionStatus::active);
    EXPECT_EQ(active.criteriaList[0].iteration, 2u);
    EXPECT_EQ(active.successCriteria, "  C  ");

    // An achieved goal yields an archived criterion. The last action was "continue", so its text
    // "V" does not become the verdict, and an update time of 0 leaves the archive time unset.
    auto achieved = goal(
        R"("status":"achieved","successCriteria":"C","lastActionType":"continue","lastActionText":"V","updatedAt":0)");
    EXPECT_EQ(achieved.criteriaList[0].status, CriterionStatus::archived);
    EXPECT_FALSE(achieved.criteriaList[0].verdict);
    EXPECT_FALSE(achieved.criteriaList[0].archivedAt);

    // The index 7 is pulled back to 2, the last of three criteria, instead of being refused. The
    // third criterion shows that text and status are enough in array form.
    auto three = goal(R"("status":"active","currentCriterionIndex":7,"criteriaList":[{"text":"a","status":"active"},)"
                      R"({"text":"b","status":"pending"},["c","pending"]])");
    EXPECT_EQ(three.currentCriterionIndex, 2u);

    // `Raw` in the length message is the name that the reader reports for this record. Two
    // elements give 6, since indexes 2 to 5 may be left out. A blank `successCriteria` beside an
    // empty list counts as neither being there, and the record is then refused as malformed. A
    // criterion needs its status, so ["x"] reports 1.
    const Case refusals[] = {
        {R"({"targetSessionId":"t"})", "missing field `agentId`"},
        {R"({"targetSessionId":"t","agentId":"a","maxIterations":1})", "missing field `status`"},
        {R"(["t","c"])", "invalid length 6, expected struct Raw with 17 elements"},
        {R"({"targetSessionId":"t","agentId":"a","maxIterations":1,"status":"active","criteriaList":[],"successCriteria":" \n"})",
         "SessionGoal record has neither criteriaList nor successCriteria; record is malformed"},
        {R"({"targetSessionId":"t","agentId":"a","maxIterations":1,"status":"active","criteriaList":[["x"]]})",
         "criteriaList[0]: invalid length 1, expected struct Criterion with 6 elements"},
        {R"({"targetSessionId":"t","agentId":"a","maxIterations":1,"status":"active","startedAt":9223372036854775808})",
         "startedAt: invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"targetSessionId":"t","agentId":"a","maxIterations":1,"status":"active","lastActionType":"stop"})",
         "lastActionType: unknown variant `stop`, expected `continue` or `complete`"},
        {R"({"targetSessionId":"t","agentId":"a","maxIterations":1,"status":"active","composerText":null})",
         "composerText: invalid type: null, expected a string"},
    };
    for (const auto& c : refusals) EXPECT_EQ(stored<SessionGoal>(c.text), c.expected) << c.text;
}
