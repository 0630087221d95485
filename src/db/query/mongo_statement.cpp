/*
 * Turns shell text into MongoCommand values and tells which of them only read; nothing here talks
 * to a server. split_statements cuts a text into pieces that parse_statement takes one at a time.
 * parse_statement recognises the fixed phrases and whole-database commands itself and hands the
 * rest to collection_method as a collection, a method name and raw argument text. The helper for
 * that method then splits the arguments, parses them as JSON and builds BSON. Statements and
 * arguments go through the same splitter, so quotes and brackets mean the same at both levels.
 * Failures come back as invalid-input errors, and only_reads judges the parsed command rather than
 * its text.
 */
#include "db/query/mongo_statement.hpp"

#include <algorithm>
#include <limits>

#include "db/query/extended_json.hpp"
#include "record/document.hpp"
#include "record/read_error.hpp"
#include "util/unicode_text.hpp"

namespace kestrova::db::query::mongo {

namespace {

using Json = nlohmann::ordered_json;

// Follows straight on the method name in the error text, hence the opening "(...)": the message
// reads "db.users.drop(...)" and then the list.
constexpr std::string_view supported_methods =
    "(...) \u2014 supported: find/findOne/aggregate/countDocuments/estimatedDocumentCount/distinct";

// Splits at `separator` where no quote is open and every bracket kind is
// balanced. Pieces come back raw; `quote_open` tells whether the text ended
// inside a quote.
struct Split {
    std::vector<std::string> pieces;
    // Not yet among the pieces: each caller decides whether this tail counts as one more piece.
    std::string rest;  // the text after the last separator
    bool quote_open = false;
};

// One pass with a counter per bracket kind. A separator splits only while all three counters are
// zero, so `{"a":[1,2]}, {"b":1}` split at "," gives two pieces, the second still with its leading
// space.
Split split_top_level(std::string_view text, char separator) {
    Split out;
    char quote = 0;
    bool escaped = false;
    int braces = 0, brackets = 0, parens = 0;
    for (char c : text) {
        if (quote != 0) {
            out.rest += c;
            // Inside a quote only the escape state and the closing quote matter; brackets and
            // separators are plain text. In `"a\";b"` the backslash marks the next quote as
            // escaped, so the string stays open and the ";" does not split.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == quote)
                quote = 0;
            continue;
        }
        if (c == separator && braces == 0 && brackets == 0 && parens == 0) {
            out.pieces.push_back(std::move(out.rest));
            // A moved-from string has unspecified content, so it is cleared before the next piece
            // grows in it.
            out.rest.clear();
            continue;
        }
        out.rest += c;
        switch (c) {
        case '"':
        case '\'': quote = c; break;
        case '{': ++braces; break;
        case '}': --braces; break;
        case '[': ++brackets; break;
        case ']': --brackets; break;
        case '(': ++parens; break;
        case ')': --parens; break;
        default: break;
        }
    }
    out.quote_open = quote != 0;
    return out;
}

std::string_view trim(std::string_view text) { return text::trim_white_space(text); }

std::string_view trim_start(std::string_view text) {
    while (auto length = text::white_space_length(text)) text.remove_prefix(length);
    return text;
}

// Changes ASCII letters only and leaves other bytes alone, so UTF-8 text keeps its length and
// validity whatever the locale.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

DbError invalid(std::string text) { return DbError::invalid_input(std::move(text)); }

// JSON integers as 64-bit integers ({"$numberLong": ...}), where the library's
// reader would make those that fit 32 bits int32. Extended JSON wrappers stay
// for the library to read; an integer beyond the 64-bit range stays as it is.
void widen_integers(Json& value) {
    // An explicit stack instead of recursion. The stored pointers stay valid because only scalars
    // are replaced, in place, and no array or object changes size during the walk.
    std::vector<Json*> pending{&value};
    while (!pending.empty()) {
        Json& current = *pending.back();
        pending.pop_back();
        // Has to come before the is_number_integer test, which is true for unsigned values as
        // well. The parser stores 5 as unsigned and -5 as signed; 5 becomes {"$numberLong": "5"}.
        // The new object is not pushed, so it is not visited again.
        if (current.is_number_unsigned()) {
            const auto number = current.get<std::uint64_t>();
            if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                current = Json{{"$numberLong", std::to_string(number)}};
        } else if (current.is_number_integer()) {
            current = Json{{"$numberLong", std::to_string(current.get<std::int64_t>())}};
        } else if (current.is_array() || (current.is_object() && !is_extended_json_wrapper(current))) {
            for (auto& member : current) pending.push_back(&member);
        }
    }
}

// A JSON value as BSON through the library's Extended JSON reader.
std::expected<BsonDocument, std::string> to_bson(const Json& value) {
    // The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
    // throw out of a function that reports errors by value.
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    bson_error_t error{};
    bson_t* doc = bson_new_from_json(reinterpret_cast<const std::uint8_t*>(text.data()),
                                     static_cast<ssize_t>(text.size()), &error);
    if (!doc) return std::unexpected(std::string(error.message));
    return BsonDocument(doc);
}

// The text between "(" and ")" when `rest` (leading white space removed) has that shape.
std::optional<std::string_view> parenthesised(std::string_view rest) {
    // Only leading white space is removed; the closing ")" must be the last character, which holds
    // for callers that pass the tail of a trimmed statement.
    rest = trim_start(rest);
    if (rest.size() < 2 || rest.front() != '(' || rest.back() != ')') return std::nullopt;
    return rest.substr(1, rest.size() - 2);
}

// The n-th argument trimmed, absent when missing or blank.
std::optional<std::string_view> argument(const std::vector<std::string>& args, std::size_t n) {
    // The view returned points into `args`, so the vector has to outlive it.
    if (n >= args.size()) return std::nullopt;
    auto text = trim(args[n]);
    if (text.empty()) return std::nullopt;
    return text;
}

std::expected<BsonDocument, DbError> filter_argument(const std::vector<std::string>& args, std::size_t n) {
    auto text = argument(args, n);
    // Leaving out the filter is allowed, so `find()` gets a default-constructed document and not
    // an error.
    if (!text) return BsonDocument();
    return parse_object_argument(*text);
}

// Two layers: the outer expected carries a parse error, the inner optional tells "no projection
// given" from a projection that was given, even an empty one.
std::expected<std::optional<BsonDocument>, DbError> projection_argument(const std::vector<std::string>& args) {
    auto text = argument(args, 1);
    if (!text) return std::optional<BsonDocument>();
    auto doc = parse_object_argument(*text);
    if (!doc) return std::unexpected(doc.error());
    return std::optional<BsonDocument>(std::move(*doc));
}

std::expected<MongoCommand, DbError> find_like(bool one, std::string collection, const std::vector<std::string>& args) {
    auto filter = filter_argument(args, 0);
    if (!filter) return std::unexpected(filter.error());
    auto projection = projection_argument(args);
    if (!projection) return std::unexpected(projection.error());
    // The limit belongs to Find alone; FindOne has no such field.
    if (one) return FindOne{std::move(collection), std::move(*filter), std::move(*projection)};
    return Find{std::move(collection), std::move(*filter), std::move(*projection), find_limit};
}

std::expected<MongoCommand, DbError> distinct(std::string collection, const std::vector<std::string>& args) {
    auto field_text = argument(args, 0);
    if (!field_text) return std::unexpected(invalid("distinct() requires a field name"));
    auto field = record::parse_document(*field_text);
    // The field is parsed as JSON too, so it needs its quotes: `"name"` passes, while 5 parses but
    // is refused as not a string.
    if (!field || !field->is_string())
        return std::unexpected(invalid("distinct() field must be a JSON string, got: " + std::string(*field_text)));
    auto filter = filter_argument(args, 1);
    if (!filter) return std::unexpected(filter.error());
    return Distinct{std::move(collection), field->get<std::string>(), std::move(*filter)};
}

std::expected<MongoCommand, DbError> aggregate(std::string collection, const std::vector<std::string>& args) {
    auto text = argument(args, 0);
    if (!text) return std::unexpected(invalid("aggregate() requires a pipeline array"));
    auto pipeline = record::parse_document(*text);
    if (!pipeline) return std::unexpected(invalid("aggregate pipeline JSON: " + pipeline.error().message()));
    if (!pipeline->is_array()) return std::unexpected(invalid("aggregate pipeline must be a JSON array"));
    auto stages = check_pipeline(*pipeline);
    if (!stages) return std::unexpected(stages.error());
    return Aggregate{std::move(collection), std::move(*stages)};
}

std::expected<MongoCommand, DbError> collection_method(std::string collection, std::string_view method,
                                                       std::string_view arguments) {
    // Handled before the split because it takes no filter: even `{}` between the parentheses is an
    // error.
    if (method == "estimatedDocumentCount") {
        if (!trim(arguments).empty()) return std::unexpected(invalid("estimatedDocumentCount() takes no arguments"));
        return EstimatedDocumentCount{std::move(collection)};
    }
    const bool known = method == "find" || method == "findOne" || method == "count" || method == "countDocuments" ||
                       method == "distinct" || method == "aggregate";
    // Checked before the arguments are split, so an unsupported method is reported as such even
    // when its arguments are malformed too.
    if (!known)
        return std::unexpected(invalid("mongo: unsupported method db." + collection + "." + std::string(method) +
                                       std::string(supported_methods)));
    auto args = split_arguments(arguments);
    if (!args) return std::unexpected(args.error());
    if (method == "find" || method == "findOne") return find_like(method == "findOne", std::move(collection), *args);
    if (method == "distinct") return distinct(std::move(collection), *args);
    if (method == "aggregate") return aggregate(std::move(collection), *args);
    // What remains is count and countDocuments, and both become CountDocuments. A method added to
    // the known list needs its own branch above, or it would be run as a count.
    auto filter = filter_argument(*args, 0);
    if (!filter) return std::unexpected(filter.error());
    return CountDocuments{std::move(collection), std::move(*filter)};
}

// The key is copied into a string because the iterator's pointer refers to the document's own
// memory. A document without fields gives an empty name.
std::string first_key(const bson_t* doc) {
    bson_iter_t it;
    if (bson_iter_init(&it, doc) && bson_iter_next(&it)) return bson_iter_key(&it);
    return {};
}

// Database commands that never change data.
bool is_reading_command(std::string_view name) {
    // Compared exactly, case included, which is why buildInfo and isMaster appear in both
    // spellings. A name not listed counts as possibly writing; aggregate is left out, and its
    // pipeline could hold $out.
    constexpr std::string_view names[] = {
        "ping",    "buildInfo",        "buildinfo",       "hello",         "isMaster",    "ismaster", "serverStatus",
        "dbStats", "collStats",        "listCollections", "listDatabases", "listIndexes", "count",    "distinct",
        "find",    "connectionStatus", "hostInfo",        "dataSize",
    };
    return std::ranges::find(names, name) != std::end(names);
}

}  // namespace

// The first key of a stage is its operator and the first key of a database command is its name, so
// that key decides. An empty pipeline reads only. An alternative newly added to MongoCommand falls
// through to the last line and counts as reading, so one that writes needs a branch here.
bool only_reads(const MongoCommand& command) {
    if (auto* aggregate = std::get_if<Aggregate>(&command)) {
        return std::ranges::none_of(aggregate->pipeline, [](const BsonDocument& stage) {
            const std::string op = first_key(stage.get());
            return op == "$out" || op == "$merge";
        });
    }
    if (auto* run = std::get_if<RunCommand>(&command)) return is_reading_command(first_key(run->command.get()));
    return true;
}

// For `show dbs; ;db.a.find({"x": ";"})` the result is two statements: the blank piece is dropped
// and the quoted ";" does not split. An open quote is not reported here; the text from that
// statement on stays one piece.
std::vector<std::string> split_statements(std::string_view text) {
    Split split = split_top_level(text, ';');
    split.pieces.push_back(std::move(split.rest));
    std::vector<std::string> out;
    for (const auto& piece : split.pieces)
        if (auto trimmed = trim(piece); !trimmed.empty()) out.emplace_back(trimmed);
    return out;
}

std::expected<std::vector<std::string>, DbError> split_arguments(std::string_view text) {
    Split split = split_top_level(text, ',');
    if (split.quote_open) return std::unexpected(invalid("mongo: unterminated quoted string in arguments"));
    // An empty text gives no arguments at all instead of one blank one. After a trailing comma, as
    // in `{},`, a blank second argument is kept, and argument() treats it as absent.
    if (!split.rest.empty() || !split.pieces.empty()) split.pieces.push_back(std::move(split.rest));
    // The move is spelled out because a member of a local is not moved implicitly on return.
    return std::move(split.pieces);
}

std::expected<BsonDocument, DbError> parse_object_argument(std::string_view text) {
    auto value = record::parse_document(trim(text));
    if (!value) return std::unexpected(invalid("mongo JSON: " + value.error().message()));
    if (!value->is_object()) return std::unexpected(invalid("mongo: expected a JSON object"));
    // Must run before to_bson: once the library's reader has picked int32, the wider type can no
    // longer be asked for.
    widen_integers(*value);
    auto doc = to_bson(*value);
    if (!doc) return std::unexpected(invalid("mongo bson: " + doc.error()));
    return std::move(*doc);
}

// Stops at the first bad stage and returns none of the earlier ones. An empty array is accepted
// and gives an empty pipeline.
std::expected<std::vector<BsonDocument>, DbError> check_pipeline(const Json& pipeline) {
    std::vector<BsonDocument> stages;
    for (const auto& stage : pipeline) {
        if (!stage.is_object()) return std::unexpected(invalid("each aggregate stage must be a JSON object"));
        auto doc = to_bson(stage);
        if (!doc) return std::unexpected(invalid("aggregate stage bson: " + doc.error()));
        stages.push_back(std::move(*doc));
    }
    return stages;
}

std::expected<MongoCommand, DbError> parse_statement(std::string_view statement) {
    const std::string_view s = trim(statement);
    // The lowered copy serves just the "show" phrases; "db." names and methods below are matched
    // with their case.
    const std::string lower = ascii_lower(s);
    if (lower == "show dbs" || lower == "show databases") return ListDatabases{};
    if (lower == "show tables" || lower == "show collections") return ListCollections{};
    if (s.starts_with('{')) {
        auto command = parse_object_argument(s);
        if (!command) return std::unexpected(command.error());
        return RunCommand{std::move(*command)};
    }
    // The two fixed "db." calls come before the general form, which would look for a collection in
    // them. If no parenthesis follows the name, control falls through, so
    // `db.runCommands.find({})` still reaches the collection "runCommands".
    constexpr std::string_view run_command = "db.runCommand";
    if (s.starts_with(run_command)) {
        if (auto inner = parenthesised(s.substr(run_command.size()))) {
            auto command = parse_object_argument(*inner);
            if (!command) return std::unexpected(command.error());
            return RunCommand{std::move(*command)};
        }
    }
    constexpr std::string_view collection_names = "db.getCollectionNames";
    if (s.starts_with(collection_names)) {
        if (auto inner = parenthesised(s.substr(collection_names.size()))) {
            if (!trim(*inner).empty()) return std::unexpected(invalid("db.getCollectionNames() takes no arguments"));
            return ListCollectionNames{};
        }
    }
    if (s.size() < 3 || !s.starts_with("db."))
        return std::unexpected(invalid("mongo: unsupported statement: " + std::string(s)));
    const std::string_view after = s.substr(3);
    // The collection name ends at the first dot. For `db.users.find({})`, `after` is
    // `users.find({})`, `rest` is `find({})` and `open` is 4, which gives the method "find" and
    // the two characters `{}` as arguments.
    const auto dot = after.find('.');
    if (dot == std::string_view::npos)
        return std::unexpected(invalid("mongo: expected method after collection in: " + std::string(s)));
    const std::string_view rest = after.substr(dot + 1);
    const auto open = rest.find('(');
    // Ensures that at least one character, the final ")", follows the "(", so the length
    // rest.size() - open - 2 below cannot wrap around.
    if (open == std::string_view::npos || open + 1 == rest.size() || !s.ends_with(')'))
        return std::unexpected(invalid("mongo: expected '.method(...)' in: " + std::string(s)));
    return collection_method(std::string(after.substr(0, dot)), rest.substr(0, open),
                             rest.substr(open + 1, rest.size() - open - 2));
}

}  // namespace kestrova::db::query::mongo
