// Request bodies and messages read by their declarations: the type texts in
// refusals, the array forms, defaults, three-state keys and tagged messages.

#include <gtest/gtest.h>

#include "db/favorites/entry.hpp"
#include "db/jobs/job_requests.hpp"
#include "http/json_body.hpp"
#include "projects/project_requests.hpp"
#include "record/api.hpp"
#include "routes/auth/auth.hpp"
#include "routes/db/requests.hpp"
#include "routes/git/requests.hpp"
#include "routes/search/requests.hpp"
#include "routes/sessions/requests.hpp"
#include "routes/terminals/requests.hpp"
#include "session_tabs/tab_update.hpp"
#include "settings/claw.hpp"

using namespace kestrova;
using namespace kestrova::settings;
using kestrova::db::favorites::FavoriteEntry;
using kestrova::db::jobs::StartBackupBody;
using kestrova::db::jobs::StartRestoreBody;
using kestrova::projects::UpdateProjectRequest;
using kestrova::routes::auth::KeyBody;
using kestrova::routes::db::ClientMsg;
using kestrova::routes::db::ImportApplyBody;
using kestrova::routes::db::InstallBody;
using kestrova::routes::git::CommitRequest;
using kestrova::routes::git::CursorPayload;
using kestrova::routes::git::GitPullRequest;
using kestrova::routes::git::InteractiveRebaseRequest;
using kestrova::routes::git::SubmoduleDeinitRequest;
using kestrova::routes::search::SearchInPathRequest;
using kestrova::routes::sessions::CreateSessionRequest;
using kestrova::routes::sessions::SpawnAuggieRequest;
using kestrova::routes::terminals::WsClientMessage;
using kestrova::session_tabs::UpdateSessionRequest;

namespace {

// The refusal without its position, or "accepted".
template <class T>
std::string refusal(std::string_view text) {
    auto r = record::from_text<T>(text);
    if (r) return "accepted";
    auto e = r.error();
    // describe() adds "at line N column M" when the error carries a line, so a zero line leaves
    // the bare message to compare.
    e.line = 0;
    return e.describe();
}

// The failure is recorded with EXPECT_TRUE because gtest's ASSERT macros do not compile in a
// function that returns a value. The test then goes on with a default T, so further checks may
// fail as a consequence of the first.
template <class T>
T accepted(std::string_view text) {
    auto r = record::from_text<T>(text);
    EXPECT_TRUE(r) << text << " -> " << r.error().describe();
    return r ? std::move(*r) : T{};
}

}  // namespace

// A record is read from an object by key or from an array by position. "[]" is therefore a KeyBody
// with too few elements, while 5 has the wrong type altogether.
TEST(RequestBodies, TypeTextsInRefusals) {
    EXPECT_EQ(refusal<KeyBody>("{}"), "missing field `key`");
    EXPECT_EQ(refusal<KeyBody>("[]"), "invalid length 0, expected struct KeyBody with 1 element");
    EXPECT_EQ(refusal<KeyBody>("5"), "invalid type: integer `5`, expected struct KeyBody");
    EXPECT_EQ(accepted<KeyBody>(R"(["  secret "])").key, "  secret ");
    EXPECT_EQ(refusal<CommitRequest>("[]"), "invalid length 0, expected struct CommitRequest with 3 elements");
    // The first of the three elements is enough; the two left off the end take their defaults.
    EXPECT_EQ(accepted<CommitRequest>(R"(["fix"])").message, "fix");
    EXPECT_EQ(refusal<StartRestoreBody>("{}"), "missing field `inputPath`");
    EXPECT_EQ(refusal<InstallBody>(R"({"tool":"psql"})"),
              "tool: unknown variant `psql`, expected one of `mariadb-client`, `mongo-tools`, `postgres-client`");
    // Variant names are matched by case, and the message leads with the path to the bad value
    // through keys and list indexes.
    EXPECT_EQ(
        refusal<InteractiveRebaseRequest>(R"({"upstream":"main","entries":[{"action":"Pick","hash":"a"}]})"),
        "entries[0].action: unknown variant `Pick`, expected one of `pick`, `reword`, `edit`, `squash`, `fixup`, `drop`");
    // 70000 is above 65535, the largest u16, and is refused instead of being wrapped to 4464.
    EXPECT_EQ(refusal<SpawnAuggieRequest>(R"({"projectId":"p","rows":70000})"),
              "rows: invalid value: integer `70000`, expected u16");
    // A missing key is reported at the object that lacks it, so the path ends at record and driver
    // is named in the message.
    EXPECT_EQ(
        refusal<ImportApplyBody>(R"({"sources":[{"source":"beekeeper","name":"B","path":"/p","connections":[)"
                                 R"({"source":"beekeeper","displayName":"x","record":{"id":"i","name":"n"}}]}]})"),
        "sources[0].connections[0].record: missing field `driver`");
}

TEST(RequestBodies, DefaultsAndUnknownKeys) {
    auto pull = accepted<GitPullRequest>("{}");
    EXPECT_FALSE(pull.rebase);
    EXPECT_FALSE(pull.auto_stash);
    auto backup = accepted<StartBackupBody>(R"({"unknown":{"deep":[1]}})");
    EXPECT_EQ(backup.outputPath, "");
    EXPECT_FALSE(backup.encryptionPassphrase);
    auto search = accepted<SearchInPathRequest>(R"({"q":"x","path":null})");
    EXPECT_EQ(search.limit, 200u);
    EXPECT_EQ(accepted<CreateSessionRequest>("{}").cliType, "auggie");
    // A default stands in for an absent key, not for null. Optional keys, such as path above and
    // force below, do take null and hold no value.
    EXPECT_EQ(refusal<CreateSessionRequest>(R"({"cliType":null})"), "cliType: invalid type: null, expected a string");
    auto deinit = accepted<SubmoduleDeinitRequest>(R"({"paths":["a"],"force":null})");
    EXPECT_FALSE(deinit.force.value_or(false));
    EXPECT_EQ(refusal<SubmoduleDeinitRequest>(R"({"paths":null})"), "paths: invalid type: null, expected a sequence");
}

TEST(RequestBodies, ThreeStateKeys) {
    // name is a plain optional, where null reads the same as a key left out. icon keeps null apart
    // from absent, so a caller can tell a value to clear from one to leave alone.
    auto project = accepted<UpdateProjectRequest>(R"({"name":null,"icon":null,"projectType":"rust"})");
    EXPECT_FALSE(project.name);
    EXPECT_TRUE(project.icon.is_null());
    EXPECT_EQ(project.projectType.value(), "rust");
    auto session = accepted<UpdateSessionRequest>(R"({"title":null,"acpSessionId":null})");
    EXPECT_FALSE(session.title);
    EXPECT_TRUE(session.acpSessionId.is_null());
}

TEST(RequestBodies, ClawBodies) {
    auto create = accepted<CreateClawRequest>(R"({"name":"n","agentId":"a","projectId":"p","id":"x","skill":null})");
    EXPECT_TRUE(create.enabled);
    EXPECT_TRUE(create.keepAlive);
    EXPECT_FALSE(create.restartOnTrigger);
    EXPECT_FALSE(create.skill);
    EXPECT_EQ(refusal<CreateClawRequest>(R"({"name":"n"})"), "missing field `agentId`");
    EXPECT_EQ(refusal<CreateClawRequest>(R"({"name":"n","agentId":"a","projectId":"p","autoStart":null})"),
              "autoStart: invalid type: null, expected a boolean");

    // skill, schedules and telegramEnabled keep null as a state of its own, while schedule and
    // enabled turn it into an empty optional. The empty description stays a string and is not
    // taken for null.
    auto update = accepted<UpdateClawRequest>(R"({"skill":null,"schedule":null,"enabled":null,"schedules":null,)"
                                              R"("telegramEnabled":null,"description":"","id":"x","createdAt":"y"})");
    EXPECT_TRUE(update.skill.is_null());
    EXPECT_FALSE(update.schedule);
    EXPECT_FALSE(update.enabled);
    EXPECT_TRUE(update.schedules.is_null());
    EXPECT_TRUE(update.telegramEnabled.is_null());
    EXPECT_EQ(update.description, "");
    EXPECT_TRUE(update.name == std::nullopt && update.modelId.is_absent());
    // A known key given twice is refused, although an unknown one such as id above is ignored.
    EXPECT_EQ(refusal<UpdateClawRequest>(R"({"skill":"a","skill":"b"})"), "duplicate field `skill`");

    // Builds an array of n nulls with a comma before each but the first, so array(2) is
    // "[null,null]".
    auto array = [](int n) {
        std::string s = "[";
        for (int i = 0; i < n; ++i) s += i ? ",null" : "null";
        return s + "]";
    };
    EXPECT_EQ(refusal<UpdateClawRequest>(array(2)),
              "invalid length 2, expected struct UpdateClawRequest with 20 elements");
    // The number in the refusal is the zero-based position of the first missing element that has
    // no default, not the length of the array. Three nulls fill positions 0 to 2; position 3 may
    // be left out but 4 may not, hence 4. Eleven nulls pass over 11 to 17 in the same way and stop
    // at 18. Moving a field in the declaration changes these numbers.
    EXPECT_EQ(refusal<UpdateClawRequest>(array(3)),
              "invalid length 4, expected struct UpdateClawRequest with 20 elements");
    EXPECT_EQ(refusal<UpdateClawRequest>(array(7)),
              "invalid length 7, expected struct UpdateClawRequest with 20 elements");
    EXPECT_EQ(refusal<UpdateClawRequest>(array(11)),
              "invalid length 18, expected struct UpdateClawRequest with 20 elements");
    EXPECT_EQ(refusal<UpdateClawRequest>(array(19)), "accepted");
    // All 20 fields take null here, so reading stops only at the comma before the 21st element,
    // which is no longer part of the record.
    EXPECT_EQ(refusal<UpdateClawRequest>(array(21)), "trailing characters");
    EXPECT_EQ(refusal<CronSchedule>(R"({"id":"i","label":"l","cron":"c","prompts":[],"createdAt":"t","id":"j"})"),
              "duplicate field `id`");
}

TEST(RequestBodies, TaggedMessages) {
    // The tag may follow other keys: cols has to be kept until type tells which message it belongs
    // to.
    auto resize = accepted<WsClientMessage>(R"({"cols":120,"type":"resize","rows":40})");
    ASSERT_TRUE(std::holds_alternative<WsClientMessage::Resize>(resize.message));
    EXPECT_EQ(std::get<WsClientMessage::Resize>(resize.message).cols, 120);
    // In the array form the tag is the first element and the message's fields follow by position.
    auto input = accepted<WsClientMessage>(R"(["input","ls\n"])");
    EXPECT_EQ(std::get<WsClientMessage::Input>(input.message).data, "ls\n");

    EXPECT_EQ(refusal<WsClientMessage>(R"({"type":"resize","cols":1})"), "missing field `rows`");
    // Refusals of the tag itself carry no "type:" path, unlike those of a field inside the chosen
    // message, such as data below.
    EXPECT_EQ(refusal<WsClientMessage>(R"({"type":"paste"})"),
              "unknown variant `paste`, expected one of `input`, `submit`, `resize`, `slash-command-part`");
    EXPECT_EQ(refusal<WsClientMessage>(R"({"data":"x"})"), "missing field `type`");
    EXPECT_EQ(refusal<WsClientMessage>(R"({"type":"input","data":"a","data":"b"})"), "duplicate field `data`");
    EXPECT_EQ(refusal<WsClientMessage>(R"({"type":1})"), "invalid type: integer `1`, expected variant identifier");
    EXPECT_EQ(refusal<WsClientMessage>(R"("input")"),
              "invalid type: string \"input\", expected internally tagged enum WsClientMessage");
    EXPECT_EQ(refusal<WsClientMessage>(R"({"type":"input","data":5})"),
              "data: invalid type: integer `5`, expected a string");

    // This reads directly because refusal() drops the position. The missing key is noticed at the
    // closing brace, the ninth character of the second line.
    auto text = record::from_text<WsClientMessage>("{\"type\":\"resize\",\n\"cols\":1}");
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().describe(), "missing field `rows` at line 2 column 9");

    EXPECT_EQ(refusal<ClientMsg>(R"({"type":"fetch-data"})"), "missing field `table`");
    EXPECT_TRUE(std::holds_alternative<ClientMsg::Ping>(accepted<ClientMsg>(R"({"type":"ping","x":1})").message));
    auto fetch = accepted<ClientMsg>(R"({"type":"fetch-data","table":"t","limit":null,"filters":["a:eq:1"]})");
    EXPECT_EQ(std::get<ClientMsg::FetchData>(fetch.message).filters->size(), 1u);
}

TEST(RequestBodies, PairsInCursors) {
    auto cursor = accepted<CursorPayload>(R"({"h":"abc","l":[[0,"def"],[3,null]],"d":"forward"})");
    ASSERT_EQ(cursor.l.size(), 2u);
    EXPECT_EQ(cursor.l[1].first, 3u);
    EXPECT_FALSE(cursor.l[1].second);
    EXPECT_EQ(record::to_json_text(cursor), R"({"h":"abc","l":[[0,"def"],[3,null]],"d":"forward"})");
    // A pair needs exactly two elements. One is an invalid length, and a third is reported as
    // trailing characters, both at the path of the pair.
    EXPECT_EQ(refusal<CursorPayload>(R"({"h":"a","l":[[0]],"d":"f"})"),
              "l[0]: invalid length 1, expected a tuple of size 2");
    EXPECT_EQ(refusal<CursorPayload>(R"({"h":"a","l":[[0,null,1]],"d":"f"})"), "l[0]: trailing characters");
}

TEST(RequestBodies, StoredRecordsWriteBack) {
    auto fav = accepted<FavoriteEntry>(R"({"id":"i","name":"n","sql":"select 1","createdAt":"t"})");
    // Equal text means that writing keeps the key order and adds no key that the record did not
    // have.
    EXPECT_EQ(record::to_json_text(fav), R"({"id":"i","name":"n","sql":"select 1","createdAt":"t"})");
}

TEST(RequestBodies, RejectionAnswersOfTheExtractor) {
    // Well-formed JSON that does not fit the type is answered with 422, and text that is not
    // complete JSON with 400, as below. Column 2 is the closing brace of "{}".
    auto r = http::parse_json_body<KeyBody>("application/json", "{}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().status, 422u);
    EXPECT_EQ(r.error().body_text(),
              "Failed to deserialize the JSON body into the target type: missing field `key` at line 1 column 2");
    auto s = http::parse_json_body<KeyBody>("application/json", "{\"key\":");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().status, 400u);
    EXPECT_EQ(s.error().body_text(),
              "Failed to parse the request body as JSON: key: EOF while parsing a value at line 1 column 7");
}
