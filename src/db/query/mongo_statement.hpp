#pragma once

// The MongoDB shell statements a query text may hold: splitting, arguments
// and the parsed command of one statement.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/error.hpp"
#include "db/query/bson_cells.hpp"

namespace kestrova::db::query::mongo {

inline constexpr std::int64_t find_limit = 1000;
// The most BSON bytes one find or aggregate collects before it fails.
inline constexpr std::size_t max_result_bytes = std::size_t{512} << 20;

struct Find {
    std::string collection;
    BsonDocument filter;
    std::optional<BsonDocument> projection;
    std::int64_t limit = find_limit;
};
struct FindOne {
    std::string collection;
    BsonDocument filter;
    std::optional<BsonDocument> projection;
};
struct Aggregate {
    std::string collection;
    std::vector<BsonDocument> pipeline;
};
struct CountDocuments {
    std::string collection;
    BsonDocument filter;
};
struct EstimatedDocumentCount {
    std::string collection;
};
struct Distinct {
    std::string collection;
    std::string field;
    BsonDocument filter;
};
struct RunCommand {
    BsonDocument command;
};
struct ListCollectionNames {};
struct ListDatabases {};
struct ListCollections {};

using MongoCommand = std::variant<Find, FindOne, Aggregate, CountDocuments, EstimatedDocumentCount, Distinct,
                                  RunCommand, ListCollectionNames, ListDatabases, ListCollections>;

// The statements of a text, split at ";" outside quotes and brackets, trimmed,
// empty ones left out.
std::vector<std::string> split_statements(std::string_view text);

// The raw argument texts of a method call, split at "," outside quotes and
// brackets; an open quote at the end is an error.
std::expected<std::vector<std::string>, DbError> split_arguments(std::string_view text);

// One strict-JSON object (Extended JSON wrappers become their BSON types,
// integers 64-bit integers).
std::expected<BsonDocument, DbError> parse_object_argument(std::string_view text);

// The stages of an aggregate pipeline, each a JSON object.
std::expected<std::vector<BsonDocument>, DbError> check_pipeline(const nlohmann::ordered_json& pipeline);

// One trimmed statement as the command it asks for.
std::expected<MongoCommand, DbError> parse_statement(std::string_view statement);

// Whether the command only reads: an aggregate without an $out or $merge
// stage, a database command known to read; anything else may write.
bool only_reads(const MongoCommand& command);

}  // namespace kestrova::db::query::mongo
