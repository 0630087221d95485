/*
 * Defines what the database routes and sockets send, as plain structs paired with Schema
 * specializations. A handler fills a struct, and the record writer turns it into JSON by walking
 * the Schema's field list. Member names equal the JSON keys, so renaming one changes what the
 * browser receives unless the key string is kept. Fixed words such as outcome and type are member
 * defaults, which handlers can leave alone. Row chunks are the exception: row_chunk_text joins
 * ready-made JSON text instead of filling a struct.
 */
#pragma once

// The fixed answer shapes of the database routes and the messages of the
// database socket. Cell values stay JSON documents: their shape is the data's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/edit/records.hpp"
#include "db/import/discovered.hpp"
#include "db/jobs/job.hpp"
#include "db/linked_folders.hpp"
#include "db/query/result_set.hpp"
#include "record/schema.hpp"
#include "settings/database.hpp"

namespace kestrova::routes::db {

// GET /api/db/connections
struct ConnectionList {
    // Written through the settings type's own record description, so a field added there can show
    // up in this answer too.
    std::vector<kestrova::settings::DatabaseConnection> connections;
};

// The plain success answer, for operations with nothing else to report; the default already makes
// it {"ok":true}.
struct OkAnswer {
    bool ok = true;
};

// Answers with the id alone, since the job goes on after the request; the id is what later
// identifies it.
struct JobStartedAnswer {
    std::string jobId;
};

// The jobs' own info records, wrapped in an object so that more keys can be added beside the list.
struct JobListAnswer {
    std::vector<kestrova::db::jobs::JobInfo> jobs;
};

// Shares the ok key with ConnectionTestFailed, so a client tells the two apart by its value, true
// here and false there.
struct ConnectionTestPassed {
    bool ok = true;
    // The default is just a starting value; the handler must set the driver, or the answer says
    // postgres.
    settings::DbDriver driver = settings::DbDriver::postgres;
    std::string serverVersion;
    std::vector<std::string> capabilities;
};

// Carries the reason in place of the server details; ok is false by default, so filling in error
// is enough.
struct ConnectionTestFailed {
    bool ok = false;
    std::string error;
};

// The id names the opened session; the other two fields describe the server behind it.
struct SessionOpenedAnswer {
    std::string sessionId;
    settings::DbDriver driver = settings::DbDriver::postgres;
    // Optional, unlike in ConnectionTestPassed: a session can be open without a known version.
    std::optional<std::string> serverVersion;
};

// The catalog's texts, so that the listing shows exactly what it was given.
struct CliToolVersionAnswer {
    std::string tool;
    std::string version;
    std::string platform;
    std::string downloadUrl;
    // Sent as text with the download URL it belongs to; nothing in this struct checks the digest's
    // form.
    std::string sha256;
    std::string binarySubpath;
    std::string archiveKind;
};

// One tool with its list of versions. The tool name is repeated in each version entry, so an entry
// can be read on its own.
struct CliToolAnswer {
    std::string tool;
    std::string displayName;
    std::string license;
    std::vector<CliToolVersionAnswer> versions;
    // Absent when no path was resolved for the tool, which is different from an empty path.
    std::optional<std::string> resolvedPath;
};

// Top level of the tools listing: tools hold versions, three levels that are written in one go by
// a single record writer.
struct CliToolsAnswer {
    std::vector<CliToolAnswer> tools;
};

// A write refused by the safe mode or a confirmation token that failed.
struct SafeModeRejection {
    std::string error;
    // Tells a refusal from the other results of a write, "requires-confirmation" and "ok", under
    // the same key.
    std::string outcome = "rejected";
    // Optional because a rejection need not come with a mode; the Schema then leaves the key out.
    std::optional<settings::DatabaseSafeMode> safeMode;
};

// A write that waits for the token to be sent back with it.
struct ConfirmationRequired {
    std::string outcome = "requires-confirmation";
    // The client repeats the write with this token, so it must reach the client unchanged.
    std::string confirmToken;
    // A list, as one write can need confirmation on several grounds at once.
    std::vector<std::string> reasons;
    // Present just when a preview of the edit was made; otherwise the key is omitted from the
    // JSON.
    std::optional<kestrova::db::edit::EditPreview> preview;
    // Starts at strict, so a handler that forgets to set it reports strict and not a looser mode.
    settings::DatabaseSafeMode safeMode = settings::DatabaseSafeMode::strict;
};

// Nests the preview under its own key, the same key that ConfirmationRequired uses, so clients can
// read both alike.
struct EditPreviewAnswer {
    kestrova::db::edit::EditPreview preview;
};

// The success counterpart of SafeModeRejection and ConfirmationRequired; clients branch on outcome
// before they read result.
struct EditAppliedAnswer {
    std::string outcome = "ok";
    kestrova::db::edit::EditResult result;
    settings::DatabaseSafeMode safeMode = settings::DatabaseSafeMode::strict;
};

// Every row of an aggregation in one page.
struct AggregatePage {
    // Names the cells by position: the value at index i of a row belongs to columns[i].
    std::vector<std::string> columns;
    // ordered_json keeps the key order of nested documents, which plain nlohmann::json would sort
    // by name.
    std::vector<std::vector<nlohmann::ordered_json>> rows;
    std::uint64_t offset = 0;
    std::uint64_t limit = 0;
    // With all rows in one page there is nothing further to fetch, so the default of false fits as
    // it is.
    bool hasMore = false;
};

// Starts as not deleted, so the handler has to set the flag when a key was removed; the key is
// echoed for the client to match.
struct RedisKeyDeleted {
    bool deleted = false;
    std::string key;
};

// One line of a connection's query history file.
struct QueryHistoryLine {
    std::string ts;
    std::string sql;
    // Defaults to an empty array and not null, so a query without parameters is recorded as [].
    nlohmann::ordered_json params = nlohmann::ordered_json::array();
    std::uint64_t rowCount = 0;
    std::uint64_t durationMs = 0;
    // Set for a failed query; absent means that no error was recorded.
    std::optional<std::string> error;
};

// The history lines as stored, newest first; lines written by other versions
// are answered as they stand.
struct QueryHistoryAnswer {
    // Kept as JSON documents rather than QueryHistoryLine, since reading into that struct could
    // drop keys it does not know.
    std::vector<nlohmann::ordered_json> entries;
};

// One query text can yield several result sets, hence the list; the single duration covers the
// answer as a whole.
struct QueryAnswer {
    std::string queryId;
    std::vector<kestrova::db::query::ResultSet> resultSets;
    std::uint64_t durationMs = 0;
};

// Carries the same queryId key as QueryAnswer, so a failure can be matched to the query that
// caused it.
struct QueryFailure {
    std::string queryId;
    std::string error;
};

// Sources that were found for import, as distinct from ImportedAnswer, which lists connections
// that came out of one.
struct ImportSourcesAnswer {
    std::vector<kestrova::db::import::DiscoveredSource> sources;
};

// Holds full connection records, of the same type as in ConnectionList, so a client can handle
// both alike.
struct ImportedAnswer {
    std::vector<settings::DatabaseConnection> imported;
};

// The database socket's messages to the browser.
struct PongMessage {
    // The browser tells socket messages apart by this value, so the type strings in these structs
    // are part of the protocol.
    std::string type = "pong";
};

// Uses "query-error" and not the plain "error" of JobSocketError, so the two are distinct to a
// client.
struct QueryErrorMessage {
    std::string type = "query-error";
    std::string message;
};

// {"type":"query-row-chunk","chunk":n,"columns":[..],"rows":[[..]]}, from
// the columns and rows already written as JSON text.
std::string row_chunk_text(std::uint64_t chunk, std::string_view columns, std::string_view rows);

// Gives a running total and not the rows since the last message, so a client replaces its count
// instead of adding.
struct ProgressMessage {
    std::string type = "query-progress";
    std::uint64_t rowsSoFar = 0;
};

// Ends a query's messages with the final totals; its type differs from "query-progress", so the
// last count is not taken for an interim one.
struct CompleteMessage {
    std::string type = "query-complete";
    std::uint64_t totalRows = 0;
    std::uint64_t durationMs = 0;
};

// The job socket's answer for an id no job has.
struct JobSocketError {
    std::string type = "error";
    std::string message;
};

}  // namespace kestrova::routes::db

namespace kestrova::record {

template <>
struct Schema<routes::db::ConnectionList> {
    // The type name is a string_view constant that the record code can read at compile time.
    static constexpr std::string_view type_name = "ConnectionList";
    static constexpr auto fields = record::fields(field("connections", &routes::db::ConnectionList::connections));
};

template <>
struct Schema<routes::db::OkAnswer> {
    using R = routes::db::OkAnswer;
    static constexpr std::string_view type_name = "OkAnswer";
    static constexpr auto fields = record::fields(field("ok", &R::ok));
};

template <>
struct Schema<routes::db::JobStartedAnswer> {
    using R = routes::db::JobStartedAnswer;
    static constexpr std::string_view type_name = "JobStartedAnswer";
    static constexpr auto fields = record::fields(field("jobId", &R::jobId));
};

template <>
struct Schema<routes::db::JobListAnswer> {
    using R = routes::db::JobListAnswer;
    static constexpr std::string_view type_name = "JobListAnswer";
    static constexpr auto fields = record::fields(field("jobs", &R::jobs));
};

template <>
struct Schema<routes::db::ConnectionTestPassed> {
    using R = routes::db::ConnectionTestPassed;
    static constexpr std::string_view type_name = "ConnectionTestPassed";
    static constexpr auto fields = record::fields(field("ok", &R::ok), field("driver", &R::driver),
                                                  field("serverVersion", &R::serverVersion),
                                                  field("capabilities", &R::capabilities));
};

template <>
struct Schema<routes::db::ConnectionTestFailed> {
    using R = routes::db::ConnectionTestFailed;
    static constexpr std::string_view type_name = "ConnectionTestFailed";
    static constexpr auto fields = record::fields(field("ok", &R::ok), field("error", &R::error));
};

template <>
struct Schema<routes::db::SessionOpenedAnswer> {
    using R = routes::db::SessionOpenedAnswer;
    static constexpr std::string_view type_name = "SessionOpenedAnswer";
    // serverVersion lacks omit_if_absent here, unlike the optional safeMode of SafeModeRejection.
    static constexpr auto fields = record::fields(field("sessionId", &R::sessionId), field("driver", &R::driver),
                                                  field("serverVersion", &R::serverVersion));
};

template <>
struct Schema<routes::db::CliToolVersionAnswer> {
    using R = routes::db::CliToolVersionAnswer;
    static constexpr std::string_view type_name = "CliToolVersionAnswer";
    static constexpr auto fields = record::fields(
        field("tool", &R::tool), field("version", &R::version), field("platform", &R::platform),
        field("downloadUrl", &R::downloadUrl), field("sha256", &R::sha256), field("binarySubpath", &R::binarySubpath),
        field("archiveKind", &R::archiveKind));
};

template <>
struct Schema<routes::db::CliToolAnswer> {
    using R = routes::db::CliToolAnswer;
    static constexpr std::string_view type_name = "CliToolAnswer";
    static constexpr auto fields = record::fields(field("tool", &R::tool), field("displayName", &R::displayName),
                                                  field("license", &R::license), field("versions", &R::versions),
                                                  field("resolvedPath", &R::resolvedPath));
};

template <>
struct Schema<routes::db::CliToolsAnswer> {
    using R = routes::db::CliToolsAnswer;
    static constexpr std::string_view type_name = "CliToolsAnswer";
    static constexpr auto fields = record::fields(field("tools", &R::tools));
};

template <>
struct Schema<routes::db::SafeModeRejection> {
    using R = routes::db::SafeModeRejection;
    static constexpr std::string_view type_name = "SafeModeRejection";
    // omit_if_absent drops the key entirely when no mode is set: just error and outcome remain.
    static constexpr auto fields = record::fields(field("error", &R::error), field("outcome", &R::outcome),
                                                  field("safeMode", &R::safeMode, omit_if_absent));
};

template <>
struct Schema<routes::db::ConfirmationRequired> {
    using R = routes::db::ConfirmationRequired;
    static constexpr std::string_view type_name = "ConfirmationRequired";
    // Only preview may be missing; the token, reasons and mode are written each time, even if
    // reasons is empty.
    static constexpr auto fields = record::fields(
        field("outcome", &R::outcome), field("confirmToken", &R::confirmToken), field("reasons", &R::reasons),
        field("preview", &R::preview, omit_if_absent), field("safeMode", &R::safeMode));
};

template <>
struct Schema<routes::db::EditPreviewAnswer> {
    using R = routes::db::EditPreviewAnswer;
    static constexpr std::string_view type_name = "EditPreviewAnswer";
    static constexpr auto fields = record::fields(field("preview", &R::preview));
};

template <>
struct Schema<routes::db::EditAppliedAnswer> {
    using R = routes::db::EditAppliedAnswer;
    static constexpr std::string_view type_name = "EditAppliedAnswer";
    static constexpr auto fields = record::fields(field("outcome", &R::outcome), field("result", &R::result),
                                                  field("safeMode", &R::safeMode));
};

template <>
struct Schema<routes::db::AggregatePage> {
    using R = routes::db::AggregatePage;
    static constexpr std::string_view type_name = "AggregatePage";
    static constexpr auto fields = record::fields(field("columns", &R::columns), field("rows", &R::rows),
                                                  field("offset", &R::offset), field("limit", &R::limit),
                                                  field("hasMore", &R::hasMore));
};

template <>
struct Schema<routes::db::RedisKeyDeleted> {
    using R = routes::db::RedisKeyDeleted;
    static constexpr std::string_view type_name = "RedisKeyDeleted";
    static constexpr auto fields = record::fields(field("deleted", &R::deleted), field("key", &R::key));
};

// Describes a type of the db namespace, which keeps the JSON shape with the other route answers.
// The file list is written as a bare vector of these.
template <>
struct Schema<db::SqlFileEntry> {
    using R = db::SqlFileEntry;
    static constexpr std::string_view type_name = "SqlFileEntry";
    static constexpr auto fields = record::fields(field("name", &R::name), field("path", &R::path),
                                                  field("sizeBytes", &R::sizeBytes));
};

// Fixes the keys of a history line. Stored lines keep the keys they were written with, so a rename
// here leaves old and new lines side by side.
template <>
struct Schema<routes::db::QueryHistoryLine> {
    using R = routes::db::QueryHistoryLine;
    static constexpr std::string_view type_name = "QueryHistoryLine";
    static constexpr auto fields = record::fields(field("ts", &R::ts), field("sql", &R::sql),
                                                  field("params", &R::params), field("rowCount", &R::rowCount),
                                                  field("durationMs", &R::durationMs), field("error", &R::error));
};

template <>
struct Schema<routes::db::QueryHistoryAnswer> {
    using R = routes::db::QueryHistoryAnswer;
    static constexpr std::string_view type_name = "QueryHistoryAnswer";
    static constexpr auto fields = record::fields(field("entries", &R::entries));
};

template <>
struct Schema<routes::db::QueryAnswer> {
    using R = routes::db::QueryAnswer;
    static constexpr std::string_view type_name = "QueryAnswer";
    static constexpr auto fields = record::fields(field("queryId", &R::queryId), field("resultSets", &R::resultSets),
                                                  field("durationMs", &R::durationMs));
};

template <>
struct Schema<routes::db::QueryFailure> {
    using R = routes::db::QueryFailure;
    static constexpr std::string_view type_name = "QueryFailure";
    static constexpr auto fields = record::fields(field("queryId", &R::queryId), field("error", &R::error));
};

template <>
struct Schema<routes::db::ImportSourcesAnswer> {
    using R = routes::db::ImportSourcesAnswer;
    static constexpr std::string_view type_name = "ImportSourcesAnswer";
    static constexpr auto fields = record::fields(field("sources", &R::sources));
};

template <>
struct Schema<routes::db::ImportedAnswer> {
    using R = routes::db::ImportedAnswer;
    static constexpr std::string_view type_name = "ImportedAnswer";
    static constexpr auto fields = record::fields(field("imported", &R::imported));
};

template <>
struct Schema<routes::db::PongMessage> {
    using R = routes::db::PongMessage;
    static constexpr std::string_view type_name = "PongMessage";
    static constexpr auto fields = record::fields(field("type", &R::type));
};

template <>
struct Schema<routes::db::QueryErrorMessage> {
    using R = routes::db::QueryErrorMessage;
    static constexpr std::string_view type_name = "QueryErrorMessage";
    static constexpr auto fields = record::fields(field("type", &R::type), field("message", &R::message));
};

template <>
struct Schema<routes::db::ProgressMessage> {
    using R = routes::db::ProgressMessage;
    static constexpr std::string_view type_name = "ProgressMessage";
    static constexpr auto fields = record::fields(field("type", &R::type), field("rowsSoFar", &R::rowsSoFar));
};

template <>
struct Schema<routes::db::CompleteMessage> {
    using R = routes::db::CompleteMessage;
    static constexpr std::string_view type_name = "CompleteMessage";
    static constexpr auto fields = record::fields(field("type", &R::type), field("totalRows", &R::totalRows),
                                                  field("durationMs", &R::durationMs));
};

template <>
struct Schema<routes::db::JobSocketError> {
    using R = routes::db::JobSocketError;
    static constexpr std::string_view type_name = "JobSocketError";
    static constexpr auto fields = record::fields(field("type", &R::type), field("message", &R::message));
};

}  // namespace kestrova::record
