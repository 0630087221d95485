/*
 * Feeds MongoDB shell text to the parser and compares what comes out; no server takes part. A text
 * is cut into statements, a statement's arguments into raw pieces, an object argument into BSON,
 * and a whole statement into one alternative of MongoCommand. Parsed documents are compared as
 * Extended JSON, relaxed where the number type does not matter and canonical where it does. The
 * last test covers refuse_writes, which judges a whole text for a read-only connection without
 * running it.
 */
#include <bson/bson.h>

#include <gtest/gtest.h>

#include "db/query/mongo.hpp"
#include "db/query/mongo_statement.hpp"

namespace kestrova::db::query::mongo {
namespace {

using Strings = std::vector<std::string>;

// Relaxed Extended JSON prints an int32 and an int64 alike, so a comparison through this helper
// says nothing about integer width; canonical_of does. The buffer belongs to libbson and goes back
// through bson_free once its bytes are copied.
std::string json_of(const bson_t* doc) {
    std::size_t length = 0;
    char* text = bson_as_relaxed_extended_json(doc, &length);
    std::string out(text, length);
    bson_free(text);
    return out;
}

// A semicolon ends a statement only outside quotes and at bracket depth zero. Pieces are trimmed
// and blank ones dropped, so "a;;b;" gives a and b. The splitter reports no error: text with an
// open quote comes back whole, for the parser to refuse.
TEST(MongoStatements, SplitAtTopLevelSemicolonsOnly) {
    struct Case {
        std::string text;
        Strings statements;
    };
    // In the escaped-quote row \" does not close the string, so the first semicolon stays inside
    // it and only the one after the closing parenthesis splits. In the aggregate row the first
    // semicolon sits at depth two, inside ( and [, and the final one leaves a blank piece that is
    // dropped.
    const std::vector<Case> cases = {
        {"show dbs; db.c.find({})", {"show dbs", "db.c.find({})"}},
        {R"(db.c.find({"a": "x;y"}))", {R"(db.c.find({"a": "x;y"}))"}},
        {R"(db.c.find({"a": 'x;y'}))", {R"(db.c.find({"a": 'x;y'}))"}},
        {R"(db.c.find({"a": "q\";"}); show dbs)", {R"(db.c.find({"a": "q\";"}))", "show dbs"}},
        {"db.c.aggregate([{\"$match\": {}};]) ; ", {"db.c.aggregate([{\"$match\": {}};])"}},
        {"db.c.find(\n{}\n)", {"db.c.find(\n{}\n)"}},
        {" ; ;\n; ", {}},
        {"a;;b;", {"a", "b"}},
        {"db.c.find({\"a\": \"open;", {"db.c.find({\"a\": \"open;"}},
        {"}) ; a", {"}) ; a"}},  // closers first: the depth goes negative and nothing splits
    };
    for (const auto& c : cases) EXPECT_EQ(split_statements(c.text), c.statements) << c.text;
}

// Arguments are told apart by position, so unlike statements they keep their spaces and empty
// pieces: "{}," gives two arguments, the second empty. An empty text gives none, but a single
// space gives one, which the parser has to read as an absent argument.
TEST(MongoStatements, SplitArgumentsKeepsRawTextsAndTrailingEmpty) {
    struct Case {
        std::string text;
        Strings arguments;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {" ", {" "}},
        {R"({"a": 1, "b": 2}, {"a": 1})", {R"({"a": 1, "b": 2})", R"( {"a": 1})"}},
        {R"({"a": "x,y"},{})", {R"({"a": "x,y"})", "{}"}},
        {R"([1, 2], (3, 4))", {"[1, 2]", " (3, 4)"}},
        {"{},", {"{}", ""}},
        {",", {"", ""}},
    };
    for (const auto& c : cases) {
        auto args = split_arguments(c.text);
        ASSERT_TRUE(args) << c.text;
        EXPECT_EQ(*args, c.arguments) << c.text;
    }
    auto open = split_arguments(R"({"a": 'x})");
    ASSERT_FALSE(open);
    EXPECT_EQ(open.error().display(), "invalid input: mongo: unterminated quoted string in arguments");
}

TEST(MongoStatements, ObjectArgumentsAreStrictJsonWithExtendedTypes) {
    // The spaces around the object must be accepted, because split_arguments passes them on.
    auto oid = parse_object_argument(R"( {"_id": {"$oid": "65f0a1b2c3d4e5f601234567"}, "n": 5} )");
    ASSERT_TRUE(oid) << oid.error().display();
    bson_iter_t it;
    ASSERT_TRUE(bson_iter_init_find(&it, oid->get(), "_id"));
    EXPECT_EQ(bson_iter_type(&it), BSON_TYPE_OID);
    // This search starts again from the head of the document, wherever the last one stopped. The
    // macro below accepts int32 and int64 alike; a later test pins the width.
    ASSERT_TRUE(bson_iter_init_find(&it, oid->get(), "n"));
    EXPECT_TRUE(BSON_ITER_HOLDS_INT(&it));

    // Key order must survive: z stays before a. A map that sorts its keys would break commands,
    // since MongoDB takes the first key as the command's name.
    auto ordered = parse_object_argument(R"({"z": 1, "a": {"y": true, "b": null}})");
    ASSERT_TRUE(ordered);
    EXPECT_EQ(json_of(ordered->get()), R"({ "z" : 1, "a" : { "y" : true, "b" : null } })");

    struct Bad {
        std::string text;
        std::string starts_with;
    };
    // The prefix tells which stage refused: the JSON reader, the check for an object, or the
    // conversion to BSON, which receives well-formed JSON with an impossible $date. The third row
    // is a JSON string whose content looks like an object, and it still counts as a string.
    const std::vector<Bad> bad = {
        {"{a: 1}", "invalid input: mongo JSON: "},
        {"{\"a\": 1} x", "invalid input: mongo JSON: "},
        {R"("{\"a\": 1}")", "invalid input: mongo: expected a JSON object"},
        {"[1]", "invalid input: mongo: expected a JSON object"},
        {R"({"d": {"$date": "not a date"}})", "invalid input: mongo bson: "},
    };
    for (const auto& b : bad) {
        auto doc = parse_object_argument(b.text);
        ASSERT_FALSE(doc) << b.text;
        EXPECT_TRUE(doc.error().display().starts_with(b.starts_with)) << b.text << " -> " << doc.error().display();
        EXPECT_EQ(doc.error().kind, DbError::Kind::invalid_input);
    }
}

// Canonical Extended JSON names the type of an integer, $numberInt or $numberLong, which makes a
// change of width visible.
std::string canonical_of(const bson_t* doc) {
    char* text = bson_as_canonical_extended_json(doc, nullptr);
    std::string out(text);
    bson_free(text);
    return out;
}

// The library's reader would make the integers that fit 32 bits int32; an
// Extended JSON wrapper keeps the type it names.
TEST(MongoStatements, ObjectArgumentIntegersAre64BitAndWrappersKeepTheirTypes) {
    struct Case {
        std::string text;
        std::string bson;  // canonical Extended JSON
    };
    // Widening goes down into nested objects and arrays, while 1.0 stays a double. A $ key alone
    // does not make a wrapper: the numbers under $gt and $type are ordinary values and become
    // 64-bit, but those inside $timestamp and $minKey belong to the wrapper and keep its form.
    // 9223372036854775807 is the largest int64; a detour through double would round it.
    const std::vector<Case> cases = {
        {R"({"a": 1})", R"({ "a" : { "$numberLong" : "1" } })"},
        {R"({"a": -2, "b": [3, {"c": 0}], "d": {"$gt": 4}})",
         R"({ "a" : { "$numberLong" : "-2" }, "b" : [ { "$numberLong" : "3" }, { "c" : { "$numberLong" : "0" } } ], )"
         R"("d" : { "$gt" : { "$numberLong" : "4" } } })"},
        {R"({"a": 9223372036854775807, "b": 1.0, "c": 2.5})",
         R"({ "a" : { "$numberLong" : "9223372036854775807" }, "b" : { "$numberDouble" : "1.0" }, )"
         R"("c" : { "$numberDouble" : "2.5" } })"},
        {R"({"a": {"$numberInt": "1"}, "b": {"$numberLong": "2"}})",
         R"({ "a" : { "$numberInt" : "1" }, "b" : { "$numberLong" : "2" } })"},
        {R"({"a": {"$date": 5}, "b": {"$timestamp": {"t": 1, "i": 2}}, "c": {"$minKey": 1}})",
         R"({ "a" : { "$date" : { "$numberLong" : "5" } }, "b" : { "$timestamp" : { "t" : 1, "i" : 2 } }, )"
         R"("c" : { "$minKey" : 1 } })"},
        {R"({"a": {"$type": 2}})", R"({ "a" : { "$type" : { "$numberLong" : "2" } } })"},  // the query operator
    };
    for (const auto& c : cases) {
        auto doc = parse_object_argument(c.text);
        ASSERT_TRUE(doc) << c.text << " -> " << doc.error().display();
        EXPECT_EQ(canonical_of(doc->get()), c.bson) << c.text;
    }
    auto command = parse_statement(R"(db.runCommand({"insert": "c", "documents": [{"n": 1}]}))");
    ASSERT_TRUE(command);
    EXPECT_EQ(canonical_of(std::get<RunCommand>(*command).command.get()),
              R"({ "insert" : "c", "documents" : [ { "n" : { "$numberLong" : "1" } } ] })");
    // Pipeline stages keep the library's own reading.
    auto aggregate = parse_statement(R"(db.c.aggregate([{"$limit": 2}]))");
    ASSERT_TRUE(aggregate);
    EXPECT_EQ(canonical_of(std::get<Aggregate>(*aggregate).pipeline.at(0).get()),
              R"({ "$limit" : { "$numberInt" : "2" } })");
    // Beyond the 64-bit range the library refuses, as before.
    auto huge = parse_object_argument(R"({"a": 18446744073709551615})");
    // The number is 2^64 - 1, above the int64 maximum. The text is well-formed JSON, so the
    // refusal comes from the BSON stage and carries its prefix.
    ASSERT_FALSE(huge);
    EXPECT_TRUE(huge.error().display().starts_with("invalid input: mongo bson: ")) << huge.error().display();
}

// A short description of a parsed command, to compare whole tables at once.
std::string describe(const MongoCommand& command) {
    // std::visit needs a call for each alternative of MongoCommand, so a new alternative stops
    // this from compiling until it gets a description here.
    struct Describe {
        std::string operator()(const Find& f) const {
            return "find " + f.collection + " " + json_of(f.filter.get()) +
                   (f.projection ? " " + json_of(f.projection->get()) : "") + " limit " + std::to_string(f.limit);
        }
        std::string operator()(const FindOne& f) const {
            return "findOne " + f.collection + " " + json_of(f.filter.get()) +
                   (f.projection ? " " + json_of(f.projection->get()) : "");
        }
        std::string operator()(const Aggregate& a) const {
            std::string out = "aggregate " + a.collection;
            for (const auto& stage : a.pipeline) out += " " + json_of(stage.get());
            return out;
        }
        std::string operator()(const CountDocuments& c) const {
            return "count " + c.collection + " " + json_of(c.filter.get());
        }
        std::string operator()(const EstimatedDocumentCount& c) const { return "estimated " + c.collection; }
        std::string operator()(const Distinct& d) const {
            return "distinct " + d.collection + " " + d.field + " " + json_of(d.filter.get());
        }
        std::string operator()(const RunCommand& r) const { return "run " + json_of(r.command.get()); }
        std::string operator()(const ListCollectionNames&) const { return "collection names"; }
        std::string operator()(const ListDatabases&) const { return "databases"; }
        std::string operator()(const ListCollections&) const { return "collections"; }
    };
    return std::visit(Describe{}, command);
}

TEST(MongoStatements, ParseEachForm) {
    struct Case {
        std::string statement;
        std::string parsed;
    };
    // The show forms match in either case, but method names do not, as the FIND row of the next
    // test shows. An omitted or blank filter becomes { }, and find gets a limit of 1000. In find(
    // , {"a": 1}) the blank first argument still holds its place, so {"a": 1} lands in the
    // projection. A bare object means the same as runCommand.
    const std::vector<Case> cases = {
        {"show dbs", "databases"},
        {"SHOW Databases", "databases"},
        {"show tables", "collections"},
        {"Show Collections", "collections"},
        {"db.users.find()", "find users { } limit 1000"},
        {"db.users.find(  )", "find users { } limit 1000"},
        {R"(db.users.find({"a": "x,y", "b": {"c": 1}}, {"a": 1}))",
         R"(find users { "a" : "x,y", "b" : { "c" : 1 } } { "a" : 1 } limit 1000)"},
        {R"(db.users.find( , {"a": 1}))", R"(find users { } { "a" : 1 } limit 1000)"},
        {R"(db.users.findOne({"_id": {"$oid": "65f0a1b2c3d4e5f601234567"}}))",
         R"(findOne users { "_id" : { "$oid" : "65f0a1b2c3d4e5f601234567" } })"},
        {R"(db.users.count({"a": 1}))", R"(count users { "a" : 1 })"},
        {"db.users.countDocuments()", "count users { }"},
        {"db.users.estimatedDocumentCount( )", "estimated users"},
        {R"(db.users.distinct("city", {"a": 1}))", R"(distinct users city { "a" : 1 })"},
        {R"(db.users.aggregate([{"$match": {"a": 1}}, {"$limit": 2}]))",
         R"(aggregate users { "$match" : { "a" : 1 } } { "$limit" : 2 })"},
        {"db.users.aggregate([])", "aggregate users"},
        {R"({"ping": 1})", R"(run { "ping" : 1 })"},
        {R"(db.runCommand  ({"ping": 1}))", R"(run { "ping" : 1 })"},
        {"db.getCollectionNames( )", "collection names"},
        {R"(db.getCollection("x").find())", R"(find getCollection("x") { } limit 1000)"},
    };
    for (const auto& c : cases) {
        auto command = parse_statement(c.statement);
        ASSERT_TRUE(command) << c.statement << " -> " << command.error().display();
        EXPECT_EQ(describe(*command), c.parsed) << c.statement;
    }
}

TEST(MongoStatements, RefusesWhatItCannotRun) {
    const std::string supported =
        "(...) \u2014 supported: find/findOne/aggregate/countDocuments/estimatedDocumentCount/distinct";
    struct Case {
        std::string statement;
        std::string error;
    };
    // Two spaces after show are already too many. A chained .limit(5) is refused in both shapes:
    // without the last parenthesis the call has no end, and with it the arguments fail as JSON.
    // The argument list is split as a whole, so an open quote fails even in the second argument of
    // count.
    const std::vector<Case> cases = {
        {"show  dbs", "mongo: unsupported statement: show  dbs"},
        {"use admin", "mongo: unsupported statement: use admin"},
        {"db", "mongo: unsupported statement: db"},
        {"db.users", "mongo: expected method after collection in: db.users"},
        {"db.runCommand {\"ping\": 1}", "mongo: expected method after collection in: db.runCommand {\"ping\": 1}"},
        {"db.users.find", "mongo: expected '.method(...)' in: db.users.find"},
        {"db.users.find(", "mongo: expected '.method(...)' in: db.users.find("},
        {"db.users.find({}).limit(5", "mongo: expected '.method(...)' in: db.users.find({}).limit(5"},
        {"db.users.insertOne({})", "mongo: unsupported method db.users.insertOne" + supported},
        {"db.users.FIND()", "mongo: unsupported method db.users.FIND" + supported},
        {"db.getCollectionNames(1)", "db.getCollectionNames() takes no arguments"},
        {"db.users.estimatedDocumentCount({})", "estimatedDocumentCount() takes no arguments"},
        {"db.users.distinct()", "distinct() requires a field name"},
        {"db.users.distinct('city')", "distinct() field must be a JSON string, got: 'city'"},
        {"db.users.distinct(city)", "distinct() field must be a JSON string, got: city"},
        {"db.users.aggregate( )", "aggregate() requires a pipeline array"},
        {R"(db.users.aggregate({"$match": {}}))", "aggregate pipeline must be a JSON array"},
        {"db.users.aggregate([1])", "each aggregate stage must be a JSON object"},
        {"db.users.find({a: 1})", "mongo JSON: "},
        {"db.users.aggregate([{)", "aggregate pipeline JSON: "},
        {R"(db.users.find("x"))", "mongo: expected a JSON object"},
        {"db.users.find({}, 'open)", "mongo: unterminated quoted string in arguments"},
        {"db.users.count({}, 'ignored but open)", "mongo: unterminated quoted string in arguments"},
        {"db.users.find({}).limit(5)", "mongo JSON: "},
    };
    for (const auto& c : cases) {
        auto command = parse_statement(c.statement);
        ASSERT_FALSE(command) << c.statement;
        EXPECT_EQ(command.error().kind, DbError::Kind::invalid_input) << c.statement;
        EXPECT_TRUE(command.error().text.starts_with(c.error)) << c.statement << " -> " << command.error().text;
        // A row ending in ": " gives only the prefix, as the JSON reader's own wording follows it;
        // the other rows must match to the end.
        if (!c.error.ends_with(": ")) {
            EXPECT_EQ(command.error().text, c.error) << c.statement;
        }
    }
}

TEST(MongoStatements, ReadOnlyConnectionsRefuseStatementsThatMayWrite) {
    struct Case {
        std::string text;
        bool allowed;
    };
    // One write anywhere refuses the whole text, even after statements that only read. An
    // aggregate counts as a write when it has an $out or $merge stage. A command is named by its
    // first key, so the ping after dropDatabase changes nothing.
    const std::vector<Case> cases = {
        {R"(show dbs; db.c.find({"a": 1}); db.c.count(); db.c.distinct("a"); db.getCollectionNames())", true},
        {R"(db.c.aggregate([{"$match": {}}, {"$group": {"_id": "$a"}}]))", true},
        {R"({"ping": 1}; db.runCommand({"listIndexes": "c"}))", true},
        {R"(db.c.aggregate([{"$match": {}}, {"$out": "copy"}]))", false},
        {R"(db.c.aggregate([{"$merge": {"into": "copy"}}]))", false},
        {R"(db.c.find(); db.runCommand({"drop": "c"}))", false},
        {R"({"insert": "c", "documents": [{}]})", false},
        {R"({"dropDatabase": 1, "ping": 1})", false},
        {R"(db.c.find({a: 1}); {"drop": "c"})", true},  // the bad statement stops the run before the drop
    };
    for (const auto& c : cases) {
        auto checked = refuse_writes(c.text);
        // Success means that no write was found before the point where the run would stop, not
        // that the text parses. A refusal has its own kind, distinct from invalid_input.
        EXPECT_EQ(checked.has_value(), c.allowed) << c.text;
        if (!checked) {
            EXPECT_EQ(checked.error().kind, DbError::Kind::safe_mode) << c.text;
        }
    }
}

}  // namespace
}  // namespace kestrova::db::query::mongo
