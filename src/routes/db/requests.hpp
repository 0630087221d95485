#pragma once

// Bodies and messages of the database routes, and the records of the
// favorites files and of connection import.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "record/ordered_map.hpp"
#include "record/raw_json.hpp"
#include "record/schema.hpp"
#include "settings/database.hpp"

namespace kestrova::settings {

// POST /api/db/connections/test
struct TestDraftRequest {
    DbDriver driver = DbDriver::postgres;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> database;
    std::optional<std::string> sslmode;
    std::optional<std::string> filePath;
    std::optional<DatabaseSafeMode> safeMode;
    std::optional<std::uint32_t> maxConnections;
};

// POST /api/db/connections
struct CreateConnectionRequest {
    std::string name;
    DbDriver driver = DbDriver::postgres;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> database;
    std::optional<std::string> sslmode;
    std::optional<std::string> filePath;
    std::optional<std::string> environment;
    std::optional<std::string> color;
    std::vector<std::string> tags;
    std::optional<DatabaseSafeMode> safeMode;
    std::optional<std::uint32_t> maxConnections;
    std::vector<std::string> linkedSqlFolders;
};

// PATCH /api/db/connections/{id}: every key optional, null the same as left out.
struct UpdateConnectionRequest {
    std::optional<std::string> name;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> database;
    std::optional<std::string> sslmode;
    std::optional<std::string> filePath;
    std::optional<std::string> environment;
    std::optional<std::string> color;
    std::optional<std::vector<std::string>> tags;
    std::optional<DatabaseSafeMode> safeMode;
    std::optional<std::uint32_t> maxConnections;
    std::optional<std::vector<std::string>> linkedSqlFolders;
};

// GET /api/db/connections
struct ConnectionList {
    std::vector<DatabaseConnection> connections;
};

// POST /api/db/connections/parse-url
struct ParseUrlRequest {
    std::string url;
};

// POST /api/db/connections/{id}/query and .../explain
struct ExecuteRequest {
    std::string sql;
    std::vector<record::RawJson> params;
    // Chosen by the client so that it can cancel the query while it runs.
    std::optional<std::string> queryId;
};

enum class EditKind { update, insert, delete_ };

// One change of the table edit route.
struct EditOp {
    EditKind kind = EditKind::update;
    record::OrderedMap<record::RawJson> pkValues;
    record::OrderedMap<record::RawJson> set;
    record::OrderedMap<record::RawJson> rowFull;
    std::optional<record::OrderedMap<record::RawJson>> values;
};

// POST /api/db/connections/{id}/tables/{t}/edit
struct EditBody {
    std::vector<EditOp> edits;
    std::optional<std::string> confirmToken;
};

// One client message of the database WebSocket; its key "type" names the kind.
struct ClientMsg {
    struct FetchData {
        std::string table;
        std::optional<std::uint64_t> offset;
        std::optional<std::uint64_t> limit;
        std::optional<std::string> sort;
        std::optional<std::string> filter;
        std::optional<std::vector<std::string>> filters;
    };
    struct Ack {
        std::optional<std::uint64_t> chunk;
    };
    struct Ping {};
    std::variant<FetchData, Ack, Ping> message;
};

// PATCH /api/db/connections/{id}/er-layout
struct PatchErLayoutBody {
    std::string dbName;
    std::vector<ErNodePosition> positions;
};

// The tool whose saved connections are imported.
enum class ImportSource { table_plus, d_beaver, sequel_ace, beekeeper };

struct DiscoveredConnection {
    ImportSource source = ImportSource::table_plus;
    std::string displayName;
    DatabaseConnection record;
};

struct DiscoveredSource {
    ImportSource source = ImportSource::table_plus;
    std::string name;
    std::string path;
    std::vector<DiscoveredConnection> connections;
};

// POST /api/db/import
struct ImportApplyBody {
    std::vector<std::string> selected_ids;
    std::vector<DiscoveredSource> sources;
};

// POST /api/db/connections/{id}/favorites
struct AddFavoriteBody {
    std::string name;
    std::string sql;
    std::optional<bool> pinned;
};

// One line of a connection's favorites file.
struct FavoriteEntry {
    std::string id;
    std::string name;
    std::string sql;
    std::string createdAt;
    std::optional<bool> pinned;
};

// POST /api/db/connections/{id}/dashboard/kill
struct KillSessionBody {
    std::string session_id;
};

// POST /api/db/connections/{id}/backup
struct StartBackupBody {
    std::string outputPath;
    bool schemaOnly = false;
    bool dataOnly = false;
    std::vector<std::string> tables;
    std::optional<std::string> encryptionPassphrase;
    std::optional<std::string> format;
};

// POST /api/db/connections/{id}/restore
struct StartRestoreBody {
    std::string inputPath;
    std::optional<std::string> decryptionPassphrase;
    std::optional<std::string> format;
};

enum class CliTool { mariadb_client, mongo_tools, postgres_client };

// POST /api/db/cli-tools/install
struct InstallBody {
    CliTool tool = CliTool::postgres_client;
    std::optional<std::string> version;
};

// POST /api/ssh-tunnels/test-connection
struct TestConnectionBody {
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::optional<std::string> username;
    std::optional<std::string> password;
};

}  // namespace kestrova::settings

namespace kestrova::record {

template <>
struct Schema<settings::TestDraftRequest> {
    using R = settings::TestDraftRequest;
    static constexpr std::string_view type_name = "TestDraftRequest";
    static constexpr auto fields = record::fields(
        field("driver", &R::driver, required), field("host", &R::host, no_default), field("port", &R::port, no_default),
        field("username", &R::username, no_default), field("password", &R::password, no_default),
        field("database", &R::database, no_default), field("sslmode", &R::sslmode, no_default),
        field("filePath", &R::filePath, no_default), field("safeMode", &R::safeMode, no_default),
        field("maxConnections", &R::maxConnections, no_default));
};
template <>
struct Schema<settings::CreateConnectionRequest> {
    using R = settings::CreateConnectionRequest;
    static constexpr std::string_view type_name = "CreateConnectionRequest";
    static constexpr auto fields = record::fields(
        field("name", &R::name, required), field("driver", &R::driver, required), field("host", &R::host, no_default),
        field("port", &R::port, no_default), field("username", &R::username, no_default),
        field("password", &R::password, no_default), field("database", &R::database, no_default),
        field("sslmode", &R::sslmode, no_default), field("filePath", &R::filePath, no_default),
        field("environment", &R::environment, no_default), field("color", &R::color, no_default),
        field("tags", &R::tags), field("safeMode", &R::safeMode, no_default),
        field("maxConnections", &R::maxConnections, no_default), field("linkedSqlFolders", &R::linkedSqlFolders));
};
template <>
struct Schema<settings::UpdateConnectionRequest> {
    using R = settings::UpdateConnectionRequest;
    static constexpr std::string_view type_name = "UpdateConnectionRequest";
    static constexpr auto fields = record::fields(
        field("name", &R::name, no_default), field("host", &R::host, no_default), field("port", &R::port, no_default),
        field("username", &R::username, no_default), field("password", &R::password, no_default),
        field("database", &R::database, no_default), field("sslmode", &R::sslmode, no_default),
        field("filePath", &R::filePath, no_default), field("environment", &R::environment, no_default),
        field("color", &R::color, no_default), field("tags", &R::tags, no_default),
        field("safeMode", &R::safeMode, no_default), field("maxConnections", &R::maxConnections, no_default),
        field("linkedSqlFolders", &R::linkedSqlFolders, no_default));
};
template <>
struct Schema<settings::ConnectionList> {
    static constexpr std::string_view type_name = "ConnectionList";
    static constexpr auto fields = record::fields(field("connections", &settings::ConnectionList::connections));
};
template <>
struct Schema<settings::ParseUrlRequest> {
    static constexpr std::string_view type_name = "ParseUrlRequest";
    static constexpr auto fields = record::fields(field("url", &settings::ParseUrlRequest::url, required));
};
template <>
struct Schema<settings::ExecuteRequest> {
    using R = settings::ExecuteRequest;
    static constexpr std::string_view type_name = "ExecuteRequest";
    static constexpr auto fields = record::fields(field("sql", &R::sql, required), field("params", &R::params),
                                                  field("queryId", &R::queryId, no_default));
};
template <>
struct EnumSchema<settings::EditKind> {
    static constexpr std::array<std::string_view, 3> names = {"update", "insert", "delete"};
};
template <>
struct Schema<settings::EditOp> {
    using R = settings::EditOp;
    static constexpr std::string_view type_name = "EditOp";
    static constexpr auto fields = record::fields(field("kind", &R::kind), field("pkValues", &R::pkValues),
                                                  field("set", &R::set), field("rowFull", &R::rowFull),
                                                  field("values", &R::values));
};
template <>
struct Schema<settings::EditBody> {
    using R = settings::EditBody;
    static constexpr std::string_view type_name = "EditBody";
    static constexpr auto fields = record::fields(field("edits", &R::edits, required),
                                                  field("confirmToken", &R::confirmToken));
};
template <>
struct TaggedSchema<settings::ClientMsg> {
    static constexpr std::string_view type_name = "ClientMsg";
    static constexpr std::string_view tag_key = "type";
    static constexpr std::array<std::string_view, 3> tags = {"fetch-data", "ack", "ping"};
    static constexpr auto variant = &settings::ClientMsg::message;
};
template <>
struct Schema<settings::ClientMsg::FetchData> {
    using R = settings::ClientMsg::FetchData;
    static constexpr std::string_view type_text = "struct variant ClientMsg::FetchData";
    static constexpr auto fields = record::fields(
        field("table", &R::table, required), field("offset", &R::offset, no_default),
        field("limit", &R::limit, no_default), field("sort", &R::sort, no_default),
        field("filter", &R::filter, no_default), field("filters", &R::filters, no_default));
};
template <>
struct Schema<settings::ClientMsg::Ack> {
    static constexpr std::string_view type_text = "struct variant ClientMsg::Ack";
    static constexpr auto fields = record::fields(field("chunk", &settings::ClientMsg::Ack::chunk));
};
template <>
struct Schema<settings::ClientMsg::Ping> {
    static constexpr std::string_view type_text = "unit variant ClientMsg::Ping";
    static constexpr auto fields = record::fields();
};
template <>
struct Schema<settings::PatchErLayoutBody> {
    using R = settings::PatchErLayoutBody;
    static constexpr std::string_view type_name = "PatchErLayoutBody";
    static constexpr auto fields = record::fields(field("dbName", &R::dbName, required),
                                                  field("positions", &R::positions, required));
};
template <>
struct EnumSchema<settings::ImportSource> {
    static constexpr std::array<std::string_view, 4> names = {"table-plus", "d-beaver", "sequel-ace", "beekeeper"};
};
template <>
struct Schema<settings::DiscoveredConnection> {
    using R = settings::DiscoveredConnection;
    static constexpr std::string_view type_name = "DiscoveredConnection";
    static constexpr auto fields = record::fields(field("source", &R::source, required),
                                                  field("displayName", &R::displayName, required),
                                                  field("record", &R::record, required));
};
template <>
struct Schema<settings::DiscoveredSource> {
    using R = settings::DiscoveredSource;
    static constexpr std::string_view type_name = "DiscoveredSource";
    static constexpr auto fields = record::fields(field("source", &R::source, required),
                                                  field("name", &R::name, required), field("path", &R::path, required),
                                                  field("connections", &R::connections, required));
};
template <>
struct Schema<settings::ImportApplyBody> {
    using R = settings::ImportApplyBody;
    static constexpr std::string_view type_name = "ImportApplyBody";
    static constexpr auto fields = record::fields(field("selected_ids", &R::selected_ids),
                                                  field("sources", &R::sources, required));
};
template <>
struct Schema<settings::AddFavoriteBody> {
    using R = settings::AddFavoriteBody;
    static constexpr std::string_view type_name = "AddFavoriteBody";
    static constexpr auto fields = record::fields(field("name", &R::name, required), field("sql", &R::sql, required),
                                                  field("pinned", &R::pinned));
};
template <>
struct Schema<settings::FavoriteEntry> {
    using R = settings::FavoriteEntry;
    static constexpr std::string_view type_name = "FavoriteEntry";
    static constexpr auto fields = record::fields(
        field("id", &R::id, required), field("name", &R::name, required), field("sql", &R::sql, required),
        field("createdAt", &R::createdAt, required), field("pinned", &R::pinned, omit_if_absent));
};
template <>
struct Schema<settings::KillSessionBody> {
    static constexpr std::string_view type_name = "KillSessionBody";
    static constexpr auto fields = record::fields(
        field("session_id", &settings::KillSessionBody::session_id, required));
};
template <>
struct Schema<settings::StartBackupBody> {
    using R = settings::StartBackupBody;
    static constexpr std::string_view type_name = "StartBackupBody";
    static constexpr auto fields = record::fields(
        field("outputPath", &R::outputPath), field("schemaOnly", &R::schemaOnly), field("dataOnly", &R::dataOnly),
        field("tables", &R::tables), field("encryptionPassphrase", &R::encryptionPassphrase),
        field("format", &R::format));
};
template <>
struct Schema<settings::StartRestoreBody> {
    using R = settings::StartRestoreBody;
    static constexpr std::string_view type_name = "StartRestoreBody";
    static constexpr auto fields = record::fields(field("inputPath", &R::inputPath, required),
                                                  field("decryptionPassphrase", &R::decryptionPassphrase),
                                                  field("format", &R::format));
};
template <>
struct EnumSchema<settings::CliTool> {
    static constexpr std::array<std::string_view, 3> names = {"mariadb-client", "mongo-tools", "postgres-client"};
};
template <>
struct Schema<settings::InstallBody> {
    using R = settings::InstallBody;
    static constexpr std::string_view type_name = "InstallBody";
    static constexpr auto fields = record::fields(field("tool", &R::tool, required), field("version", &R::version));
};
template <>
struct Schema<settings::TestConnectionBody> {
    using R = settings::TestConnectionBody;
    static constexpr std::string_view type_name = "TestConnectionBody";
    static constexpr auto fields = record::fields(
        field("host", &R::host, no_default), field("port", &R::port, no_default),
        field("username", &R::username, no_default), field("password", &R::password, no_default));
};

}  // namespace kestrova::record
