#include "db/mongo_process_codec.hpp"

#include <bson/bson.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstdint>
#include <future>
#include <limits>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/query/result_limits.hpp"
#include "db/value_depth.hpp"
#include "platform/fd.hpp"
#include "support/eventually.hpp"
#include "support/peak_memory.hpp"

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

// A failure of the process carries the lead of the call's operation, the text
// its driver errors begin with; the operations whose callers name their own
// step have none.
TEST(MongoProcessCodec, EachRequestNamesTheLeadOfItsOperation) {
    const std::vector<std::string> leads = {"mongo client: ",
                                            "mongo test: ",
                                            "",
                                            "",
                                            "",
                                            "",
                                            "",
                                            "",
                                            "",
                                            "aggregate: ",
                                            "mongo find: ",
                                            "mongo findOne: ",
                                            "mongo aggregate: ",
                                            "mongo countDocuments: ",
                                            "mongo estimatedDocumentCount: ",
                                            "mongo distinct: ",
                                            "mongo runCommand: ",
                                            "mongo list_collections: ",
                                            "mongo listDatabases: ",
                                            "mongo list_collections: ",
                                            "mongo list_databases: "};
    const auto requests = every_request();
    ASSERT_EQ(requests.size(), leads.size());
    for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(lead_of(requests[i]), leads[i]) << i;
}

std::string little_endian(std::uint64_t value, int bytes = 8) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
    return out;
}

// A frame's head: the body's length and the request id.
std::string head_of(std::uint64_t length, std::uint64_t id) { return little_endian(length, 4) + little_endian(id); }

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

// An answer as the parent reads it back.
template <class T>
std::expected<T, DbError> round_trip(std::expected<T, DbError> sent) {
    auto back = decode_answer<T>(encode_answer(sent));
    if (!back) return std::unexpected(DbError::driver("a malformed answer"));
    return std::move(*back);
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
        {Json(), Json::array(), Json("")},
    };
    sent.durationMs = 12;
    sent.rowCount = 5;
    for (const std::optional<std::uint64_t>& affected :
         {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(0)}) {
        sent.rowsAffected = affected;
        auto got = round_trip<query::ResultSet>(sent);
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

    auto schema_back = round_trip<introspect::DbSchema>(schema);
    ASSERT_TRUE(schema_back) << schema_back.error().display();
    EXPECT_EQ(*schema_back, schema);

    const std::vector<std::string> documents = {bytes_of(bson(R"({"a": "\u0000"})")), "", std::string(3, '\0')};
    EXPECT_EQ(round_trip<std::vector<std::string>>(documents), documents);
    EXPECT_EQ(round_trip<std::string>("7.0.4"), "7.0.4");
    const auto most = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(round_trip<std::uint64_t>(most), most);
    EXPECT_EQ(round_trip<std::int64_t>(-1), -1);
    auto nothing = decode_answer<void>(encode_answer(std::expected<void, DbError>()));
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(*nothing);

    for (const auto& error : {DbError::driver("mongo find: boom"), DbError::invalid_input(std::string("a\0b", 3)),
                              DbError::not_implemented(), DbError::io_text("")}) {
        auto back = decode_answer<query::ResultSet>(
            encode_answer(std::expected<void, DbError>(std::unexpected(error))));
        ASSERT_TRUE(back);
        ASSERT_FALSE(*back);
        EXPECT_EQ(back->error().kind, error.kind);
        EXPECT_EQ(back->error().text, error.text);
    }
}

TEST(MongoProcessCodec, AnAnswerOfAnotherTypeOrCutShortIsMalformed) {
    const std::string version = encode_answer(std::expected<std::string, DbError>("7.0.4"));
    const std::string failure = encode_answer(std::expected<void, DbError>(std::unexpected(DbError::driver("x"))));
    const std::vector<std::string> bodies = {"",
                                             version.substr(0, version.size() - 1),
                                             version + "!",
                                             failure.substr(0, failure.size() - 1),
                                             encode_answer(std::expected<std::int64_t, DbError>(1)),
                                             "\x02"};
    for (const auto& body : bodies) EXPECT_FALSE(decode_answer<std::string>(body)) << body.size();
    EXPECT_FALSE(decode_answer<query::ResultSet>(version));
    EXPECT_FALSE(decode_answer<introspect::DbSchema>(version));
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
    const std::string too_long = head_of(max_frame_body + 1, 1);
    ASSERT_EQ(::send(writer.get(), too_long.data(), too_long.size(), 0), static_cast<ssize_t>(too_long.size()));
    auto refused = read_frame(reader.get());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), FrameEnd::malformed);
    reader.reset();
    EXPECT_FALSE(write_frame(writer.get(), 4, "to nobody"));
}

// A result set holding one cell.
std::string result_with(Json cell) {
    query::ResultSet result;
    result.columns = {"c"};
    result.rows = {{std::move(cell)}};
    return encode_answer(std::expected<query::ResultSet, DbError>(std::move(result)));
}

// `depth` arrays, one inside the other, around a number.
Json nested_arrays(std::size_t depth) {
    Json value = 1;
    for (std::size_t i = 0; i < depth; ++i) value = Json::array({std::move(value)});
    return value;
}

// What the parent made of a stream: the frame's end, or how its body decoded.
enum class Outcome { answer, malformed_answer, malformed_frame, closed };

// Reads one frame from `stream` as the parent does, the stream written by
// another thread; with `stall` it writes the head and only ends the stream
// once the reader has taken the head in. The peak memory is that of the read.
struct Read {
    Outcome outcome;
    std::size_t peak_growth;
};
Read read_as_parent(const std::string& stream, bool stall, bool as_schema) {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    platform::Fd writer(ends[0]);
    platform::Fd reader(ends[1]);
    std::promise<void> ready;
    std::promise<void> go;
    std::thread writing([&, started = go.get_future()] {
        ready.set_value();
        started.wait();
        const std::string_view bytes = stall ? std::string_view(stream).substr(0, 12) : std::string_view(stream);
        for (std::size_t sent = 0; sent < bytes.size();) {
            const ssize_t n = ::send(writer.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        if (stall) {
            EXPECT_TRUE(test::eventually([&] {
                int unread = -1;
                ::ioctl(reader.get(), FIONREAD, &unread);
                return unread == 0;
            }));
        }
        writer.reset();
    });
    ready.get_future().wait();
    test::reset_peak_memory();
    const std::size_t before = test::peak_memory_bytes();
    go.set_value();
    Outcome outcome = Outcome::closed;
    if (auto frame = read_frame(reader.get())) {
        const bool decoded = as_schema ? decode_answer<introspect::DbSchema>(frame->body).has_value()
                                       : decode_answer<query::ResultSet>(frame->body).has_value();
        outcome = decoded ? Outcome::answer : Outcome::malformed_answer;
    } else if (frame.error() == FrameEnd::malformed) {
        outcome = Outcome::malformed_frame;
    }
    // The kernel's counts lag a little, so a read that held nothing can seem to lower the peak.
    const std::size_t after = std::max(test::peak_memory_bytes(), before);
    writing.join();
    return {outcome, after - before};
}

// A child's answers are untrusted input: counts are checked against the fewest
// bytes their items take before anything is allocated, nesting is bounded, and
// a body is held only as far as it came. A count that promises more items than
// its bytes hold, a head that promises the largest body and then stalls: each
// fails holding a few MiB, not the tens of MiB to 1 GiB it names.
TEST(MongoProcessCodec, HostileFramesFailWithoutTheMemoryTheyPromise) {
    const std::string padding(1 << 20, '\0');
    const std::string ok = "\x01";
    const std::string none = little_endian(0);
    // Objects of a few members and of many, whose last key repeats the first.
    auto repeating = [](int members) {
        Json object = Json::object();
        for (int i = 0; i < members; ++i) object["k" + std::to_string(100 + i)] = i;
        std::string answer = result_with(std::move(object));
        answer.replace(answer.find("k" + std::to_string(99 + members)), 4, "k100");
        return answer;
    };
    std::string cut_cell = result_with(std::string(100, 'z'));
    cut_cell.resize(cut_cell.find('z') + 50);
    auto framed = [](const std::string& body) { return head_of(body.size(), 1) + body; };
    struct Case {
        std::string name;
        std::string stream;
        Outcome outcome;
        bool stall = false;
        bool as_schema = false;
    };
    const std::vector<Case> cases = {
        {"column names past the bytes at 8 a name", framed(ok + little_endian(padding.size()) + padding),
         Outcome::malformed_answer},
        {"rows past the bytes at 8 a row", framed(ok + none + little_endian(padding.size()) + padding),
         Outcome::malformed_answer},
        {"a table's columns past the bytes at a column's fewest",
         framed(ok + little_endian(1) + none + little_endian(1) + none + little_endian(padding.size() / 2) + padding),
         Outcome::malformed_answer, false, true},
        {"a cell array past the bytes at 1 an item",
         framed(ok + none + little_endian(1) + little_endian(1) + "\x06" + little_endian(padding.size() + 1) + padding),
         Outcome::malformed_answer},
        {"a cell object past the bytes at 9 a member",
         framed(ok + none + little_endian(1) + little_endian(1) + "\x07" + little_endian(padding.size() / 8) + padding),
         Outcome::malformed_answer},
        {"a small object that repeats a key", framed(repeating(2)), Outcome::malformed_answer},
        {"a large object that repeats a key", framed(repeating(100)), Outcome::malformed_answer},
        {"a cell as deep as the readers of values make one", framed(result_with(nested_arrays(max_value_depth + 3))),
         Outcome::answer},
        {"a cell one level deeper", framed(result_with(nested_arrays(max_value_depth + 4))), Outcome::malformed_answer},
        {"an answer cut inside a cell", framed(cut_cell), Outcome::malformed_answer},
        {"a body cut short", head_of(10, 1) + "a", Outcome::closed},
        {"a head past the largest body", head_of(max_frame_body + 1, 1), Outcome::malformed_frame},
        {"a head promising the largest body, then a stall", head_of(max_frame_body, 1), Outcome::closed, true},
    };
    for (const auto& c : cases) {
        const auto read = read_as_parent(c.stream, c.stall, c.as_schema);
        EXPECT_EQ(read.outcome, c.outcome) << c.name;
        EXPECT_LT(read.peak_growth, std::size_t{16} << 20) << c.name;
    }
}

// A result set's answer as a child writes it: `columns` unnamed columns, then
// `rows` rows of `cells` null cells each, a byte a cell.
std::string null_rows(std::size_t columns, std::size_t rows, std::size_t cells) {
    std::string out = "\x01" + little_endian(columns);
    for (std::size_t c = 0; c < columns; ++c) out += little_endian(0);
    out += little_endian(rows);
    const std::string row = little_endian(cells) + std::string(cells, '\0');
    out.reserve(out.size() + rows * row.size() + 17);
    for (std::size_t r = 0; r < rows; ++r) out += row;
    return out + little_endian(0) + little_endian(rows) + '\0';
}

// A null cell is a byte in the answer and a JSON value once read: rows must
// be as wide as the columns and hold no more cells than one table may, which
// is known before a row's cells are read.
TEST(MongoProcessCodec, ARowNotAsWideAsItsColumnsOrCellsPastTheBoundAreMalformedBeforeTheyAreHeld) {
    const std::size_t bound = query::max_result_cells;
    struct Case {
        std::string name;
        std::string body;
        bool answer;
    };
    const std::vector<Case> cases = {
        {"rows as wide as their columns", null_rows(3, 2, 3), true},
        {"as many cells as one table holds", null_rows(bound / 1000, 1000, bound / 1000), true},
        {"a row wider than its columns", null_rows(1, 1, 3), false},
        {"a row narrower than its columns", null_rows(2, 1, 1), false},
        {"one column and a row of 50,000,000 cells", null_rows(1, 1, 50'000'000), false},
        {"one cell more than one table holds", null_rows(bound / 1000 + 1, 1000, bound / 1000 + 1), false},
    };
    for (const auto& c : cases) {
        test::reset_peak_memory();
        const std::size_t before = test::peak_memory_bytes();
        auto decoded = decode_answer<query::ResultSet>(c.body);
        EXPECT_EQ(decoded.has_value(), c.answer) << c.name;
        if (c.answer) {
            EXPECT_TRUE(decoded && *decoded) << c.name;
            continue;
        }
        EXPECT_LT(std::max(test::peak_memory_bytes(), before) - before, std::size_t{16} << 20) << c.name;
    }
    const auto small = decode_answer<query::ResultSet>(null_rows(3, 2, 3));
    EXPECT_EQ(nlohmann::ordered_json((*small)->rows).dump(), "[[null,null,null],[null,null,null]]");
}

}  // namespace
}  // namespace kestrova::db::mongo_process
