#include "db/mongo_process_codec.hpp"

#include <bson/bson.h>
#include <sys/socket.h>

#include <cstdint>
#include <limits>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/fd.hpp"

namespace kestrova::db::mongo_process {
namespace {

using Json = nlohmann::ordered_json;
using query::mongo::BsonDocument;

BsonDocument bson(const std::string& json) {
    bson_error_t error{};
    bson_t* doc = bson_new_from_json(reinterpret_cast<const std::uint8_t*>(json.data()),
                                     static_cast<ssize_t>(json.size()), &error);
    EXPECT_NE(doc, nullptr) << json << ": " << error.message;
    return BsonDocument(doc);
}

// Every request kind with values at the edges of their types.
std::vector<Request> every_request() {
    query::mongo::Aggregate shell_aggregate{"orders", {}};
    shell_aggregate.pipeline.push_back(bson(R"({"$match": {"n": {"$numberLong": "-9223372036854775808"}}})"));
    shell_aggregate.pipeline.push_back(bson(R"({"$limit": 3})"));
    std::vector<Request> requests;
    requests.emplace_back(Connect{"mongodb://us%40r:p%3Ass@127.0.0.1:27017"});
    requests.emplace_back(ServerVersion{});
    requests.emplace_back(RunAdminCommand{R"({"ping": {"$numberInt": "1"}})"});
    requests.emplace_back(FindDocuments{"shop", "users", 0, std::numeric_limits<std::int64_t>::max()});
    requests.emplace_back(FindDocuments{"", "", -1, std::numeric_limits<std::int64_t>::min()});
    requests.emplace_back(CountDocuments{"shop", "users"});
    requests.emplace_back(DatabaseNames{});
    requests.emplace_back(CollectionNames{std::string("sh\0p\xff", 5)});
    requests.emplace_back(UpdateOne{"shop", "users", bson(R"({"_id": {"$oid": "65f0a1b2c3d4e5f601234567"}})"),
                                    bson(R"({"$set": {"a": {"$numberDecimal": "1.5"}}})")});
    requests.emplace_back(Aggregate{"shop", "users", bson(R"({"0": {"$count": "n"}})"), 1000});
    requests.emplace_back(ExecuteShell{"shop", query::mongo::Find{"users", bson(R"({"a": 1})"), std::nullopt, 7}});
    requests.emplace_back(
        ExecuteShell{"shop", query::mongo::FindOne{"users", bson("{}"), bson(R"({"city": 1, "_id": 0})")}});
    requests.emplace_back(ExecuteShell{"shop", std::move(shell_aggregate)});
    requests.emplace_back(ExecuteShell{"shop", query::mongo::CountDocuments{"users", bson(R"({"x": null})")}});
    requests.emplace_back(ExecuteShell{"shop", query::mongo::EstimatedDocumentCount{"users"}});
    requests.emplace_back(ExecuteShell{"shop", query::mongo::Distinct{"users", "city", bson("{}")}});
    requests.emplace_back(ExecuteShell{"admin", query::mongo::RunCommand{bson(R"({"buildInfo": 1})")}});
    requests.emplace_back(ExecuteShell{"shop", query::mongo::ListCollectionNames{}});
    requests.emplace_back(ExecuteShell{"shop", query::mongo::ListDatabases{}});
    requests.emplace_back(ExecuteShell{"shop", query::mongo::ListCollections{}});
    requests.emplace_back(ReadSchema{});
    return requests;
}

std::string bytes_of(const BsonDocument& doc) {
    return std::string(reinterpret_cast<const char*>(bson_get_data(doc.get())), doc.get()->len);
}

TEST(MongoProcessCodec, EveryRequestArrivesAsItLeftAndACutOneIsRefused) {
    for (const auto& request : every_request()) {
        const std::string body = encode_request(request);
        SCOPED_TRACE("request kind " + std::to_string(request.index()));
        auto decoded = decode_request(body);
        ASSERT_TRUE(decoded);
        ASSERT_EQ(decoded->index(), request.index());
        // Every field goes into the encoding, so one lost on the way shows here.
        EXPECT_EQ(encode_request(*decoded), body);
        for (std::size_t cut = 0; cut < body.size(); ++cut) EXPECT_FALSE(decode_request(body.substr(0, cut))) << cut;
        EXPECT_FALSE(decode_request(body + '\0'));
    }
    const auto requests = every_request();
    auto update = decode_request(encode_request(requests[8]));
    const auto& sent = std::get<UpdateOne>(requests[8]);
    const auto& got = std::get<UpdateOne>(*update);
    EXPECT_EQ(bytes_of(got.filter), bytes_of(sent.filter));
    EXPECT_EQ(bytes_of(got.update), bytes_of(sent.update));
    auto find = decode_request(encode_request(requests[4]));
    EXPECT_EQ(std::get<FindDocuments>(*find).limit, std::numeric_limits<std::int64_t>::min());
    auto names = decode_request(encode_request(requests[7]));
    EXPECT_EQ(std::get<CollectionNames>(*names).database, std::string("sh\0p\xff", 5));
}

std::string little_endian(std::uint64_t value) {
    std::string out;
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
    return out;
}

TEST(MongoProcessCodec, ABodyThatIsNoRequestIsRefused) {
    const std::string no_text = little_endian(0);
    const std::vector<std::string> bodies = {
        "",
        // Past the last kind of request.
        "\x0b",
        // A text longer than the body.
        "\x02" + little_endian(100) + "abc",
        // An UpdateOne whose filter says it is longer than its bytes.
        "\x07" + no_text + no_text + little_endian(5) + std::string("\x10\x00\x00\x00\x00", 5),
        // An ExecuteShell Find whose projection flag is neither 0 nor 1.
        "\x09" + no_text + "\x00" + no_text + little_endian(5) + std::string("\x05\x00\x00\x00\x00", 5) + "\x02",
    };
    for (const auto& body : bodies) EXPECT_FALSE(decode_request(body)) << body.size();
}

// Type, value and key order: the same CBOR.
bool same_json(const Json& a, const Json& b) { return Json::to_cbor(a) == Json::to_cbor(b); }

TEST(MongoProcessCodec, AResultSetKeepsEachCellsKindKeyOrderAndBytes) {
    query::ResultSet sent;
    sent.columns = {"_id", std::string("\xff\xfe", 2), ""};
    sent.rows = {
        {Json(std::numeric_limits<std::int64_t>::min()), Json(std::numeric_limits<std::uint64_t>::max()), Json(-0.0)},
        {Json(std::int64_t{7}), Json(std::uint64_t{7}), Json(0.1)},
        {Json(std::string("bin\0\xc3\x28", 6)), Json::parse(R"({"b": 1, "a": [null, true, 1e300]})"), Json()},
        {Json::binary({1, 2, 0}, 128), Json::binary({}), Json::object()},
        {},
    };
    sent.durationMs = 12;
    sent.rowCount = 5;
    for (const std::optional<std::uint64_t>& affected :
         {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(0)}) {
        sent.rowsAffected = affected;
        auto got = decode_answer<query::ResultSet>(encode_answer(std::expected<query::ResultSet, DbError>(sent)));
        ASSERT_TRUE(got) << got.error().display();
        EXPECT_EQ(got->columns, sent.columns);
        ASSERT_EQ(got->rows.size(), sent.rows.size());
        for (std::size_t r = 0; r < sent.rows.size(); ++r) {
            ASSERT_EQ(got->rows[r].size(), sent.rows[r].size());
            for (std::size_t c = 0; c < sent.rows[r].size(); ++c)
                EXPECT_TRUE(same_json(got->rows[r][c], sent.rows[r][c])) << r << ", " << c;
        }
        EXPECT_EQ(got->durationMs, 12u);
        EXPECT_EQ(got->rowCount, 5u);
        EXPECT_EQ(got->rowsAffected, affected);
    }
}

TEST(MongoProcessCodec, EveryAnswerTypeAndErrorArrivesAsItLeft) {
    introspect::DbSchema schema;
    introspect::TableSchema users;
    introspect::ColumnSchema id;
    id.name = "_id";
    id.dataType = "ObjectId";
    id.defaultValue = "";
    id.characterMaxLength = 0;
    introspect::ColumnSchema odd;
    odd.name = std::string("na\xffme", 5);
    odd.dataType = "Int32";
    odd.ordinal = 1;
    odd.nullable = false;
    users.columns = {id, odd};
    users.primaryKeys = {"_id"};
    schema["shop"].tables[std::string("us\xe9rs", 5)] = users;
    schema["shop"].tables["empty"] = {};
    schema[""] = {};

    auto schema_back = decode_answer<introspect::DbSchema>(
        encode_answer(std::expected<introspect::DbSchema, DbError>(schema)));
    ASSERT_TRUE(schema_back) << schema_back.error().display();
    EXPECT_EQ(*schema_back, schema);

    const std::vector<std::string> documents = {bytes_of(bson(R"({"a": "\u0000"})")), "", std::string(3, '\0')};
    EXPECT_EQ(decode_answer<std::vector<std::string>>(
                  encode_answer(std::expected<std::vector<std::string>, DbError>(documents))),
              documents);
    EXPECT_EQ(decode_answer<std::string>(encode_answer(std::expected<std::string, DbError>("7.0.4"))), "7.0.4");
    const auto most = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(decode_answer<std::uint64_t>(encode_answer(std::expected<std::uint64_t, DbError>(most))), most);
    EXPECT_EQ(decode_answer<std::int64_t>(encode_answer(std::expected<std::int64_t, DbError>(-1))), -1);
    EXPECT_TRUE(decode_answer<void>(encode_answer(std::expected<void, DbError>())));

    for (const auto& error : {DbError::driver("mongo find: boom"), DbError::invalid_input(std::string("a\0b", 3)),
                              DbError::not_implemented(), DbError::io_text("")}) {
        auto back = decode_answer<query::ResultSet>(
            encode_answer(std::expected<void, DbError>(std::unexpected(error))));
        ASSERT_FALSE(back);
        EXPECT_EQ(back.error().kind, error.kind);
        EXPECT_EQ(back.error().text, error.text);
    }
}

TEST(MongoProcessCodec, AnAnswerOfAnotherTypeOrCutShortIsAMalformedAnswer) {
    const std::string version = encode_answer(std::expected<std::string, DbError>("7.0.4"));
    const std::string failure = encode_answer(std::expected<void, DbError>(std::unexpected(DbError::driver("x"))));
    const std::vector<std::string> bodies = {"",
                                             version.substr(0, version.size() - 1),
                                             version + "!",
                                             failure.substr(0, failure.size() - 1),
                                             encode_answer(std::expected<std::int64_t, DbError>(1)),
                                             "\x02"};
    for (const auto& body : bodies) {
        auto answer = decode_answer<std::string>(body);
        ASSERT_FALSE(answer) << body.size();
        EXPECT_EQ(answer.error().display(), "driver error: the MongoDB client process sent a malformed answer");
    }
    EXPECT_FALSE(decode_answer<query::ResultSet>(version));
    EXPECT_FALSE(decode_answer<introspect::DbSchema>(version));

    // Cells nest at most 1000 levels deep, which a reader's stack affords.
    auto nested = [](int depth) {
        Json value = 1;
        for (int i = 0; i < depth; ++i) value = Json::array({std::move(value)});
        query::ResultSet result;
        result.columns = {"deep"};
        result.rows = {{std::move(value)}};
        return encode_answer(std::expected<query::ResultSet, DbError>(std::move(result)));
    };
    EXPECT_TRUE(decode_answer<query::ResultSet>(nested(1000)));
    auto too_deep = decode_answer<query::ResultSet>(nested(1001));
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error().text, "the MongoDB client process sent a malformed answer");
}

TEST(MongoProcessCodec, FramesCrossASocketWholeAndAStreamThatStopsIsItsEnd) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    platform::Fd writer(ends[0]);
    platform::Fd reader(ends[1]);
    // Larger than a socket's buffer: the writer needs the reader running.
    const std::string large(4 << 20, 'x');
    std::thread sending([&] {
        EXPECT_TRUE(write_frame(writer.get(), 1, "first"));
        EXPECT_TRUE(write_frame(writer.get(), std::numeric_limits<std::uint64_t>::max(), ""));
        EXPECT_TRUE(write_frame(writer.get(), 3, large));
        // A head that promises more than follows, then the end.
        const char cut[] = {10, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 'a'};
        EXPECT_EQ(::send(writer.get(), cut, sizeof cut, 0), static_cast<ssize_t>(sizeof cut));
        writer.reset();
    });
    auto first = read_frame(reader.get());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, 1u);
    EXPECT_EQ(first->body, "first");
    auto empty = read_frame(reader.get());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->id, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(empty->body, "");
    auto big = read_frame(reader.get());
    ASSERT_TRUE(big);
    EXPECT_EQ(big->body, large);
    auto cut = read_frame(reader.get());
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), FrameEnd::closed);
    sending.join();

    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    writer = platform::Fd(ends[0]);
    reader = platform::Fd(ends[1]);
    // One byte past the longest body.
    const char too_long[] = {1, 0, 0, static_cast<char>(0x80), 1, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(::send(writer.get(), too_long, sizeof too_long, 0), static_cast<ssize_t>(sizeof too_long));
    auto refused = read_frame(reader.get());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), FrameEnd::malformed);
    reader.reset();
    EXPECT_FALSE(write_frame(writer.get(), 4, "to nobody"));
}

}  // namespace
}  // namespace kestrova::db::mongo_process
