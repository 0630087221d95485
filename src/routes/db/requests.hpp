/*
 * Declares what clients may send to the database routes, as plain structs, and describes each one
 * to the record reader through a schema further down. A route reads its JSON body into the struct
 * by that schema and then works with typed members. The schema, not the struct, decides the key
 * names and which keys are required, so a member and its field entry must be changed together. The
 * WebSocket message differs: a tag picks one of several structs, each with its own schema.
 */
#pragma once

// Bodies of the database routes and the client messages of the database
// WebSocket.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "db/client_tools/cli_tool.hpp"
#include "db/edit_op.hpp"
#include "db/import/discovered.hpp"
#include "record/raw_json.hpp"
#include "record/schema.hpp"
#include "settings/database.hpp"

namespace kestrova::routes::db {

// POST /api/db/connections
struct CreateConnectionRequest {
    std::string name;
    // The schema requires this key, so the initializer only gives the member a defined value
    // before reading; it is no fallback for clients.
    kestrova::settings::DbDriver driver = kestrova::settings::DbDriver::postgres;
    std::optional<std::string> host;
    // Sixteen bits hold 0 to 65535, the range of TCP ports.
    std::optional<std::uint16_t> port;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> database;
    std::optional<std::string> sslmode;
    std::optional<std::string> filePath;
    std::optional<std::string> environment;
    std::optional<std::string> color;
    // A plain vector, so a list left out and an empty one look the same here. For a new connection
    // there is nothing to tell apart, unlike in the update below.
    std::vector<std::string> tags;
    // Without a value the connection has no mode of its own, and the default of the settings
    // applies when it is used.
    std::optional<kestrova::settings::DatabaseSafeMode> safeMode;
    std::optional<std::uint32_t> maxConnections;
    std::vector<std::string> linkedSqlFolders;
};

// PATCH /api/db/connections/{id}: every key optional, null the same as left out.
struct UpdateConnectionRequest {
    // There is no driver member: the engine of a saved connection cannot be changed through this
    // body.
    std::optional<std::string> name;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::optional<std::string> username;
    // As null reads like a missing key, null cannot ask for a value to be removed, here or in the
    // other members.
    std::optional<std::string> password;
    std::optional<std::string> database;
    std::optional<std::string> sslmode;
    std::optional<std::string> filePath;
    std::optional<std::string> environment;
    std::optional<std::string> color;
    // The optional around the list separates two requests: no key gives nullopt, while [] gives an
    // empty list, which can stand for removing all tags.
    std::optional<std::vector<std::string>> tags;
    std::optional<kestrova::settings::DatabaseSafeMode> safeMode;
    std::optional<std::uint32_t> maxConnections;
    // Wrapped like the tags, for the same difference between a missing and an empty list.
    std::optional<std::vector<std::string>> linkedSqlFolders;
};

// POST /api/db/connections/parse-url
struct ParseUrlRequest {
    std::string url;
};

// POST /api/db/connections/{id}/query and .../explain
struct ExecuteRequest {
    std::string sql;
    // Kept as raw JSON values, so that reading the body settles no engine type for them.
    std::vector<record::RawJson> params;
    // Chosen by the client so that it can cancel the query while it runs.
    std::optional<std::string> queryId;
};

// POST /api/db/connections/{id}/tables/{t}/edit
struct EditBody {
    // A list, so one request can carry several edits under a single confirmation token.
    std::vector<kestrova::db::edit::EditOp> edits;
    // Left out on a first request. When a confirmation was asked for, the repeat carries the token
    // that was issued.
    std::optional<std::string> confirmToken;
};

// One client message of the database WebSocket; its key "type" names the kind.
struct ClientMsg {
    struct FetchData {
        std::string table;
        // Unsigned, so a negative offset or limit has no representation here. Absence is kept as
        // nullopt, which differs from an explicit 0.
        std::optional<std::uint64_t> offset;
        std::optional<std::uint64_t> limit;
        std::optional<std::string> sort;
        std::optional<std::string> filter;
        std::optional<std::vector<std::string>> filters;
    };
    struct Ack {
        // A chunk number of 0 and an acknowledgement without a number stay distinct.
        std::optional<std::uint64_t> chunk;
    };
    // Has no members: the tag alone is the whole message, as in {"type":"ping"}.
    struct Ping {};
    // The order of the alternatives matches the tags array in the schema below. Adding or moving
    // one means doing the same there, or a tag would be paired with the wrong struct. Before
    // reading, it holds an empty FetchData, the first alternative.
    std::variant<FetchData, Ack, Ping> message;
};

// PATCH /api/db/connections/{id}/er-layout
struct PatchErLayoutBody {
    // Becomes the second half of the key under which the layout is saved. The connection id in
    // front of it comes from the path, not from the body.
    std::string dbName;
    // The complete layout: it replaces the saved one, so nodes left out here lose their saved
    // position.
    std::vector<kestrova::settings::ErNodePosition> positions;
};

// POST /api/db/import
struct ImportApplyBody {
    // The member and its JSON key are both in snake_case, unlike keys such as queryId; clients
    // depend on that spelling.
    std::vector<std::string> selected_ids;
    std::vector<kestrova::db::import::DiscoveredSource> sources;
};

// POST /api/db/connections/{id}/favorites
struct AddFavoriteBody {
    std::string name;
    std::string sql;
    // Three states: true, false and not given.
    std::optional<bool> pinned;
};

// POST /api/db/connections/{id}/dashboard/kill
struct KillSessionBody {
    std::string session_id;
};

// POST /api/db/cli-tools/install
struct InstallBody {
    // Another required key, so the initializer is not a choice made for the client.
    kestrova::db::client_tools::CliTool tool = kestrova::db::client_tools::CliTool::postgres_client;
    std::optional<std::string> version;
};

}  // namespace kestrova::routes::db

namespace kestrova::record {

// The reader finds this specialization by the body type. The marks beside the names matter: a body
// without "name" or "driver" is refused, the other keys may be missing.
template <>
struct Schema<routes::db::CreateConnectionRequest> {
    using R = routes::db::CreateConnectionRequest;
    static constexpr std::string_view type_name = "CreateConnectionRequest";
    // The strings are the JSON keys and the pointers say where each value goes. Renaming a member
    // leaves the wire format alone; changing a string breaks clients.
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
struct Schema<routes::db::UpdateConnectionRequest> {
    using R = routes::db::UpdateConnectionRequest;
    static constexpr std::string_view type_name = "UpdateConnectionRequest";
    // No entry is marked as required, so even {} is a valid body.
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
struct Schema<routes::db::ParseUrlRequest> {
    static constexpr std::string_view type_name = "ParseUrlRequest";
    static constexpr auto fields = record::fields(field("url", &routes::db::ParseUrlRequest::url, required));
};
template <>
struct Schema<routes::db::ExecuteRequest> {
    using R = routes::db::ExecuteRequest;
    static constexpr std::string_view type_name = "ExecuteRequest";
    // Only the text must be there: {"sql":"select 1"} is complete, with no parameters and no id to
    // cancel by.
    static constexpr auto fields = record::fields(field("sql", &R::sql, required), field("params", &R::params),
                                                  field("queryId", &R::queryId, no_default));
};
template <>
struct Schema<routes::db::EditBody> {
    using R = routes::db::EditBody;
    static constexpr std::string_view type_name = "EditBody";
    static constexpr auto fields = record::fields(field("edits", &R::edits, required),
                                                  field("confirmToken", &R::confirmToken));
};
// A tagged schema for a message of several kinds: the value of the tag key decides which struct is
// read, and that struct's own schema covers the remaining keys.
template <>
struct TaggedSchema<routes::db::ClientMsg> {
    static constexpr std::string_view type_name = "ClientMsg";
    static constexpr std::string_view tag_key = "type";
    // One tag per alternative of the variant, in the same order: "fetch-data" is the first and
    // belongs to FetchData. The array size has to grow with the list.
    static constexpr std::array<std::string_view, 3> tags = {"fetch-data", "ack", "ping"};
    static constexpr auto variant = &routes::db::ClientMsg::message;
};
template <>
struct Schema<routes::db::ClientMsg::FetchData> {
    using R = routes::db::ClientMsg::FetchData;
    static constexpr std::string_view type_text = "struct variant ClientMsg::FetchData";
    // Only the table is needed, so {"type":"fetch-data","table":"users"} is a full request.
    static constexpr auto fields = record::fields(
        field("table", &R::table, required), field("offset", &R::offset, no_default),
        field("limit", &R::limit, no_default), field("sort", &R::sort, no_default),
        field("filter", &R::filter, no_default), field("filters", &R::filters, no_default));
};
template <>
struct Schema<routes::db::ClientMsg::Ack> {
    static constexpr std::string_view type_text = "struct variant ClientMsg::Ack";
    static constexpr auto fields = record::fields(field("chunk", &routes::db::ClientMsg::Ack::chunk));
};
template <>
struct Schema<routes::db::ClientMsg::Ping> {
    static constexpr std::string_view type_text = "unit variant ClientMsg::Ping";
    // The list is empty but still present, because every alternative of the variant has a schema.
    static constexpr auto fields = record::fields();
};
template <>
struct Schema<routes::db::PatchErLayoutBody> {
    using R = routes::db::PatchErLayoutBody;
    static constexpr std::string_view type_name = "PatchErLayoutBody";
    // Both keys are required, so clearing a layout by PATCH takes an explicit empty list of
    // positions.
    static constexpr auto fields = record::fields(field("dbName", &R::dbName, required),
                                                  field("positions", &R::positions, required));
};
template <>
struct Schema<routes::db::ImportApplyBody> {
    using R = routes::db::ImportApplyBody;
    static constexpr std::string_view type_name = "ImportApplyBody";
    // The sources must be sent, whereas the selection may be missing and then stays an empty list.
    static constexpr auto fields = record::fields(field("selected_ids", &R::selected_ids),
                                                  field("sources", &R::sources, required));
};
template <>
struct Schema<routes::db::AddFavoriteBody> {
    using R = routes::db::AddFavoriteBody;
    static constexpr std::string_view type_name = "AddFavoriteBody";
    static constexpr auto fields = record::fields(field("name", &R::name, required), field("sql", &R::sql, required),
                                                  field("pinned", &R::pinned));
};
template <>
struct Schema<routes::db::KillSessionBody> {
    static constexpr std::string_view type_name = "KillSessionBody";
    static constexpr auto fields = record::fields(
        field("session_id", &routes::db::KillSessionBody::session_id, required));
};
template <>
struct Schema<routes::db::InstallBody> {
    using R = routes::db::InstallBody;
    static constexpr std::string_view type_name = "InstallBody";
    // The tool has to be named; the version may be left open.
    static constexpr auto fields = record::fields(field("tool", &R::tool, required), field("version", &R::version));
};

}  // namespace kestrova::record
