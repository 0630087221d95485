// The database answers and socket messages as the browser reads them: key
// order, null against a missing key, and the texts of the enumerations.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/import/discovered.hpp"
#include "record/api.hpp"
#include "routes/db/answers.hpp"

namespace kestrova::routes::db {
namespace {

using Json = nlohmann::ordered_json;
using kestrova::db::edit::EditOutcome;
using kestrova::db::edit::EditPreview;
using kestrova::db::edit::EditResult;
using kestrova::db::edit::EditStrategy;
using kestrova::db::edit::PreviewStatement;
using settings::DatabaseSafeMode;
using settings::DbDriver;

// One row of the table below. `write` is called only in the loop at the end of the test, and its
// text is compared with `expected` byte for byte, so the order of keys, the spacing and the form
// of numbers all count. `name` serves only to tell which row failed.
struct Case {
    std::string name;
    // A std::function lets lambdas with and without captures share one table. Those that capture
    // by reference read locals of the test, which must therefore outlive the loop.
    std::function<std::string()> write;
    std::string expected;
};

// Two cases use this preview: alone, and nested in a confirmation request. The warning is left
// unset, so both expected texts must hold "warning":null. The parameters keep their JSON types and
// come out as ["x",7].
EditPreview one_statement_preview() {
    EditPreview preview;
    preview.strategy = EditStrategy::rowid;
    preview.statements.push_back(PreviewStatement{"UPDATE \"t\" SET \"a\" = ? WHERE rowid = ?",
                                                  {record::RawJson(Json("x")), record::RawJson(Json(7))}});
    return preview;
}

// Values are built once up front when they are too long to write inside a case. A new answer type
// needs one row here, with its keys in the order the browser is to receive them.
TEST(DbAnswers, FixedShapesAreWrittenKeyForKey) {
    // The cells cover number forms: 0.5 stays 0.5, -2 stays an integer and 1e21 is written as
    // 1e+21. The number of affected rows is not set and must appear as null.
    kestrova::db::query::ResultSet set;
    set.columns = {"id", "ratio", "note"};
    // The last cell is the single byte 0xFF, which is not valid UTF-8. The writer must replace it
    // with U+FFFD, the bytes EF BF BD in the expected text; nlohmann's default dump would throw on
    // it instead.
    set.rows = {{Json(1), Json(0.5), Json(nullptr)}, {Json(-2), Json(1e21), Json("\xff")}};
    set.durationMs = 4;
    set.rowCount = 2;

    // The empty checksum must be written as "", while the absent resolved path at the end must be
    // written as null. Neither key may disappear.
    CliToolsAnswer tools;
    tools.tools.push_back(CliToolAnswer{
        "postgres-client",
        "PostgreSQL client",
        "PostgreSQL",
        {CliToolVersionAnswer{"postgres-client", "16.4", "linux-x64", "https://e/x.tgz", "", "bin/pg_dump", "tar.gz"}},
        std::nullopt});

    // The first edit changed one row without an error, the second changed none and failed with
    // "gone". The last number is the total, here 1 + 0 = 1.
    EditResult applied{EditStrategy::primary_key, {EditOutcome{0, 1, std::nullopt}, EditOutcome{1, 0, "gone"}}, 1};

    // Only the name and path are set. The expected text also holds "source":"table-plus" and an
    // empty list of connections, so this case depends on what a fresh DiscoveredSource contains as
    // well.
    kestrova::db::import::DiscoveredSource source;
    source.name = "TablePlus";
    source.path = "/home/u/.config/TablePlus";

    // Absent optionals are treated in two ways, and the rows pin down which applies. A server
    // version, resolved path, warning, edit error or affected row count is written as null. The
    // safe mode of a rejection and the preview of a confirmation request lose their key
    // altogether.
    const std::vector<Case> cases =
        {
            {"ok", [] { return record::to_json_text(OkAnswer{}); }, R"({"ok":true})"},
            {"job started", [] { return record::to_json_text(JobStartedAnswer{"j-1"}); }, R"({"jobId":"j-1"})"},
            {"no jobs", [] { return record::to_json_text(JobListAnswer{}); }, R"({"jobs":[]})"},
            {"test passed",
             [] {
        return record::to_json_text(ConnectionTestPassed{true, DbDriver::mariadb, "10.11.6", {"transactions"}});
             },
             R"({"ok":true,"driver":"mariadb","serverVersion":"10.11.6","capabilities":["transactions"]})"},
            {"test failed",
             [] {
        return record::to_json_text(ConnectionTestFailed{false, "test timed out after 5s"});
             },
             R"({"ok":false,"error":"test timed out after 5s"})"},
                            {"session without version",
                             [] {
        // With no version known the key stays and holds null, so a reader can rely on finding it.
        return record::to_json_text(SessionOpenedAnswer{"s1", DbDriver::sqlite, std::nullopt});
                             },
                             R"({"sessionId":"s1","driver":"sqlite","serverVersion":null})"},
        {"tool not found", [&] { return record::to_json_text(tools); },
         R"({"tools":[{"tool":"postgres-client","displayName":"PostgreSQL client","license":"PostgreSQL",)"
         R"("versions":[{"tool":"postgres-client","version":"16.4","platform":"linux-x64",)"
         R"("downloadUrl":"https://e/x.tgz","sha256":"","binarySubpath":"bin/pg_dump","archiveKind":"tar.gz"}],)"
         R"("resolvedPath":null}]})"},
        {"read-only refusal",
         [] {
        // The enumerator read_only is sent as "read-only", with a hyphen; the browser compares
        // against that text.
        return record::to_json_text(
            SafeModeRejection{"ReadOnly mode: writes are blocked", "rejected", DatabaseSafeMode::read_only});
         },
         R"({"error":"ReadOnly mode: writes are blocked","outcome":"rejected","safeMode":"read-only"})"},
        {"token refused",
         [] {
        // The same type as in the row before, but without a safe mode: the key is left out, not
        // set to null.
        return record::to_json_text(
            SafeModeRejection{"invalid or expired confirmation token", "rejected", std::nullopt});
         },
         R"({"error":"invalid or expired confirmation token","outcome":"rejected"})"},
        {"edit waits for its token",
         [] {
        // The preview stands between the reasons and the safe mode, in the same form as the plain
        // preview answer below.
        return record::to_json_text(ConfirmationRequired{
            "requires-confirmation", "tok", {"why"}, one_statement_preview(), DatabaseSafeMode::confirm_destructive});
         },
         R"({"outcome":"requires-confirmation","confirmToken":"tok","reasons":["why"],)"
         R"("preview":{"strategy":"rowid","statements":[{"sql":"UPDATE \"t\" SET \"a\" = ? WHERE rowid = ?",)"
         R"("params":["x",7]}],"warning":null},"safeMode":"confirm-destructive"})"},
        {"key deletion waits for its token",
         [] {
        // There is no statement to show when a key is deleted, so "preview" is missing here
        // although the type has a place for it.
        return record::to_json_text(
            ConfirmationRequired{"requires-confirmation", "tok", {"r"}, std::nullopt, DatabaseSafeMode::strict});
         },
         R"({"outcome":"requires-confirmation","confirmToken":"tok","reasons":["r"],"safeMode":"strict"})"},
        {"edit preview", [] { return record::to_json_text(EditPreviewAnswer{one_statement_preview()}); },
         R"({"preview":{"strategy":"rowid","statements":[{"sql":"UPDATE \"t\" SET \"a\" = ? WHERE rowid = ?",)"
         R"("params":["x",7]}],"warning":null}})"},
        {"edit applied",
         [&] {
        // The failed second edit does not turn the outcome into an error: the answer still says
        // "ok", and the failure shows only in its own entry.
        return record::to_json_text(EditAppliedAnswer{"ok", applied, DatabaseSafeMode::off});
         },
         R"({"outcome":"ok","result":{"strategy":"primary-key","outcomes":[{"index":0,"rowsAffected":1,"error":null},)"
         R"({"index":1,"rowsAffected":0,"error":"gone"}],"totalRowsAffected":1},"safeMode":"off"})"},
        {"aggregation page",
         [] {
        // The last three values are the offset, the limit and whether more rows follow. The null
        // cell keeps its place in the row, so cells still line up with their columns.
        return record::to_json_text(AggregatePage{{"_id", "n"}, {{Json("a"), Json(nullptr)}}, 0, 1, false});
         },
         R"({"columns":["_id","n"],"rows":[["a",null]],"offset":0,"limit":1,"hasMore":false})"},
        {"key deleted",
         [] {
        return record::to_json_text(RedisKeyDeleted{false, "k:1"});
         },
         R"({"deleted":false,"key":"k:1"})"},
        {"sql files",
         [] {
        // The list is written as a bare array, unlike the other listings here, which wrap theirs
        // in an object.
        return record::to_json_text(std::vector<kestrova::db::SqlFileEntry>{{"a.sql", "/q/a.sql", 12}});
         },
         R"([{"name":"a.sql","path":"/q/a.sql","sizeBytes":12}])"},
        {"history listing",
         [] { return record::to_json_text(QueryHistoryAnswer{{Json::parse(R"({"sql":"b","extra":[1.5]})")}}); },
         R"({"entries":[{"sql":"b","extra":[1.5]}]})"},
        {"query result",
         [&] {
        // The 9 is the duration of the whole query, apart from the 4 stored in its single result
        // set. The replacement character in the expected text sits in an ordinary literal because
        // raw strings do not process \x escapes.
        return record::to_json_text(QueryAnswer{"q1", {set}, 9});
         },
         R"({"queryId":"q1","resultSets":[{"columns":["id","ratio","note"],)"
         R"("rows":[[1,0.5,null],[-2,1e+21,")"
         "\xef\xbf\xbd"
         R"("]],"durationMs":4,"rowCount":2,"rowsAffected":null}],)"
         R"("durationMs":9})"},
        {"query failure",
         [] {
        return record::to_json_text(QueryFailure{"q1", "driver error: boom"});
         },
         R"({"queryId":"q1","error":"driver error: boom"})"},
        {"import sources", [&] { return record::to_json_text(ImportSourcesAnswer{{source}}); },
         R"({"sources":[{"source":"table-plus","name":"TablePlus","path":"/home/u/.config/TablePlus",)"
         R"("connections":[]}]})"},
        {"nothing imported", [] { return record::to_json_text(ImportedAnswer{}); }, R"({"imported":[]})"},
        {"socket pong", [] { return record::to_json_text(PongMessage{}); }, R"({"type":"pong"})"},
        {"job socket error",
         [] {
        return record::to_json_text(JobSocketError{"error", "job not found"});
         },
         R"({"type":"error","message":"job not found"})"},
        {"socket error",
         [] {
        return record::to_json_text(QueryErrorMessage{"query-error", "bad json: x"});
         },
         R"({"type":"query-error","message":"bad json: x"})"},
        {"socket chunk", [] { return row_chunk_text(3, R"(["a"])", "[[true],[2.25]]"); },
         R"({"type":"query-row-chunk","chunk":3,"columns":["a"],"rows":[[true],[2.25]]})"},
        {"socket progress",
         [] {
        return record::to_json_text(ProgressMessage{"query-progress", 500});
         },
         R"({"type":"query-progress","rowsSoFar":500})"},
        {"socket end",
         [] {
        return record::to_json_text(CompleteMessage{"query-complete", 1000, 17});
         },
         R"({"type":"query-complete","totalRows":1000,"durationMs":17})"},
        };
    // A mismatch is reported with the name of its case and the loop goes on, so one run shows
    // every shape that has changed.
    for (const auto& c : cases) EXPECT_EQ(c.write(), c.expected) << c.name;
}

}  // namespace
}  // namespace kestrova::routes::db
