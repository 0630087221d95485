#pragma once

// The messages between the server and its MongoDB client processes
// (mongo_process_client.cpp, the parent; mongo_process_host.cpp, the child).
// A frame is a 32-bit body length, a 64-bit request id and the body; a
// request names one operation of the client with its arguments, an answer
// holds the operation's value or its DbError. Numbers are little-endian, texts
// and BSON documents carry their length, JSON values their kind, so that every
// value arrives as it left (integer kinds, key order, bytes that are not
// UTF-8). The child runs a driver on bytes a server chose, so the parent reads
// its answers as untrusted input: a count is checked against the fewest bytes
// its items take before anything is allocated for them, a result set's rows
// are as wide as its columns and hold no more cells than one table may, JSON
// values nest no deeper than the readers of database values make them, and a
// frame's body is read as it arrives, up to a bound.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "db/error.hpp"
#include "db/query/mongo_statement.hpp"
#include "db/query/result_set.hpp"
#include "db/schema/model.hpp"

namespace kestrova::db::mongo_process {

// The requests, one per operation of driver::MongoClient and of the module's
// functions. The first request to a process is Connect.
struct Connect {
    std::string connection_string;
};
struct ServerVersion {};
struct RunAdminCommand {
    std::string command_json;
};
struct FindDocuments {
    std::string database;
    std::string collection;
    std::int64_t skip = 0;
    std::int64_t limit = 0;
};
struct CountDocuments {
    std::string database;
    std::string collection;
};
struct DatabaseNames {};
struct CollectionNames {
    std::string database;
};
struct UpdateOne {
    std::string database;
    std::string collection;
    query::mongo::BsonDocument filter;
    query::mongo::BsonDocument update;
};
struct Aggregate {
    std::string database;
    std::string collection;
    query::mongo::BsonDocument pipeline;
    std::uint64_t limit = 0;
};
struct ExecuteShell {
    std::string database;
    query::mongo::MongoCommand command;
};
struct ReadSchema {};

using Request = std::variant<Connect, ServerVersion, RunAdminCommand, FindDocuments, CountDocuments, DatabaseNames,
                             CollectionNames, UpdateOne, Aggregate, ExecuteShell, ReadSchema>;

// What the driver errors of the request's operation begin with ("mongo find: ",
// "mongo client: "), which a failure of the process carries too; empty for an
// operation whose caller names its own step.
std::string_view lead_of(const Request& request);

std::string encode_request(const Request& request);
// Nullopt for a body that is no request.
std::optional<Request> decode_request(std::string_view body);

// Answers. T is void (Connect), std::string (ServerVersion, RunAdminCommand),
// std::vector<std::string> (FindDocuments, DatabaseNames, CollectionNames,
// Aggregate), std::uint64_t (CountDocuments), std::int64_t (UpdateOne),
// query::ResultSet (ExecuteShell) or introspect::DbSchema (ReadSchema).
template <class T>
std::string encode_answer(const std::expected<T, DbError>& answer);
// Nullopt for a body that is no answer of that type (or one too large to hold).
template <class T>
std::optional<std::expected<T, DbError>> decode_answer(std::string_view body);

// The largest body a frame carries: twice the documents one find or aggregate
// collects, room for the result set they make; a longer answer is sent as an
// error, and a frame that says it is longer ends the stream.
inline constexpr std::size_t max_frame_body = 2 * query::mongo::max_result_bytes;

struct Frame {
    std::uint64_t id = 0;
    std::string body;
};
enum class FrameEnd {
    closed,     // the stream ended (or failed) between frames or inside one
    malformed,  // a length past max_frame_body, or a body too large to hold
};

// Writes one frame to a stream socket, whole (without SIGPIPE); false once
// the peer is gone or the body is longer than max_frame_body.
bool write_frame(int socket, std::uint64_t id, std::string_view body);
// Blocks for the next whole frame, whose body grows with the bytes received.
std::expected<Frame, FrameEnd> read_frame(int socket);

}  // namespace kestrova::db::mongo_process
