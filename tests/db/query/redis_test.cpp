/*
 * Checks the Redis text engine, first without a server and then against one. A text is cut into
 * command lines, a line into tokens, and refuse_writes looks for commands that may write. The
 * RedisRun tests send whole texts through run_redis on one client: each command line gives one
 * ResultSet, and the first error ends the text without undoing earlier lines. Cancelling, changing
 * the connection's mode or exceeding a reply limit may cost the connection, but the same client
 * object has to go on working.
 */
#include <chrono>
#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/driver/redis.hpp"
#include "db/query/redis.hpp"
#include "support/db_servers.hpp"
#include "support/eventually.hpp"
#include "support/io_threads.hpp"

namespace kestrova::db::query::redis {
namespace {

using Json = nlohmann::ordered_json;
using Results = std::expected<std::vector<ResultSet>, DbError>;
using Strings = std::vector<std::string>;

// The dump keeps types apart: [[1]] is an integer, [["1"]] a string and [[null]] a missing key. It
// throws on invalid UTF-8, so binary replies must already have been replaced by readable text.
std::string rows_of(const ResultSet& result) { return Json(result.rows).dump(); }

TEST(RedisTokenize, SplitsQuotesAndEscapesLikeTheCommandLineClient) {
    struct Case {
        std::string line;
        Strings tokens;
    };
    // Double quotes turn \n, \t and \r into control characters and drop the backslash before an
    // unknown letter, so \q becomes q. In single quotes and outside quotes the backslash is kept.
    // Quotes do not end a token, so ab"c d"ef is one, and an empty pair still yields an empty
    // token, which is how an empty value can be set.
    const std::vector<Case> cases = {
        {"get key", {"get", "key"}},
        {"  set   k \t v  ", {"set", "k", "v"}},
        {R"(set k "a b")", {"set", "k", "a b"}},
        {R"(set k "say \"hi\"")", {"set", "k", R"(say "hi")"}},
        {R"(set k "l1\nl2\tt\r\\\q")", {"set", "k", "l1\nl2\tt\r\\q"}},
        {R"(set k 'a\n "b"')", {"set", "k", R"(a\n "b")"}},
        {R"(set k "it's")", {"set", "k", "it's"}},
        {R"(set k ab"c d"ef)", {"set", "k", "abc def"}},
        {R"(set k "" '')", {"set", "k", "", ""}},
        {"set k a\u00a0b", {"set", "k", "a", "b"}},  // no-break space separates too
        {"set k \u00e9t\u00e9", {"set", "k", "\u00e9t\u00e9"}},
        {R"(set k a\b)", {"set", "k", R"(a\b)"}},
    };
    for (const auto& c : cases) {
        auto tokens = tokenize(c.line);
        ASSERT_TRUE(tokens) << c.line;
        EXPECT_EQ(*tokens, c.tokens) << c.line;
    }
    struct Bad {
        std::string line;
        std::string error;
    };
    const std::vector<Bad> bad = {
        {R"(set k "open)", "invalid input: redis tokenize: unterminated quoted string"},
        {"set k 'open", "invalid input: redis tokenize: unterminated quoted string"},
        {R"(set k "end\)", "invalid input: redis tokenize: trailing backslash"},
    };
    for (const auto& b : bad) {
        auto tokens = tokenize(b.line);
        ASSERT_FALSE(tokens) << b.line;
        EXPECT_EQ(tokens.error().display(), b.error) << b.line;
    }
}

// The result holds views rather than copies, so the text must outlive it. Lines are trimmed before
// the check for #, so an indented comment is skipped too.
TEST(RedisTokenize, CommandLinesSkipBlanksAndComments) {
    EXPECT_EQ(command_lines("GET a\r\n\n  # note\n  SET b 1  \r\nPING"),
              (std::vector<std::string_view>{"GET a", "SET b 1", "PING"}));
    EXPECT_TRUE(command_lines(" \n#only\n").empty());
}

TEST(RedisReadOnly, RefusesTheFirstCommandThatMayWrite) {
    struct Case {
        std::string text;
        bool allowed;
    };
    // A command not known to be a pure read is refused, which covers unknowncommand, eval, whose
    // script could do anything, and GETDEL, which reads but also deletes. Names match in either
    // case, and the set inside the comment line does not count.
    const std::vector<Case> cases = {
        {"get a\nHGETALL h\n# set x 1\nlrange l 0 -1\nscan 0 match 'a*'", true},
        {"get a\nset a 1", false},
        {"GETDEL a", false},
        {"flushall", false},
        {"eval \"return 1\" 0", false},
        {"unknowncommand", false},
        {"get a\nset a \"open\nflushall", true},  // the bad line stops the run before the writes
    };
    for (const auto& c : cases) {
        auto checked = refuse_writes(c.text);
        EXPECT_EQ(checked.has_value(), c.allowed) << c.text;
        if (!checked) {
            EXPECT_EQ(checked.error().kind, DbError::Kind::safe_mode) << c.text;
        }
    }
}

// A Redis client on the test server (the default user), and the engine run on it.
class RedisRun : public testing::Test {
protected:
    // gtest builds a new fixture for each test, so each has its own client, and the test's name in
    // the prefix keeps their keys apart. The check is an EXPECT because the ASSERT macros cannot
    // be used in a constructor.
    RedisRun() {
        const auto& redis = test::redis_server();
        settings::DatabaseConnection record;
        record.id = "r";
        record.driver = settings::DbDriver::redis;
        record.host = redis.host;
        record.port = redis.port;
        auto handle = test::run_task([&]() { return connect(record, redis.password, std::nullopt); });
        EXPECT_TRUE(handle) << handle.error().display();
        client = std::get<std::shared_ptr<driver::RedisClient>>(*handle);
        prefix = std::string("t:") + testing::UnitTest::GetInstance()->current_test_info()->name() + ":";
    }

    Results run(const std::string& text) {
        return test::run_task([&]() { return run_redis(client, text, util::CancellationToken()); });
    }

    std::shared_ptr<driver::RedisClient> client;
    std::string prefix;
};

TEST_F(RedisRun, EachLineAnswersOneResultSetByReplyShape) {
    const std::string k = prefix;
    // The leading del makes the later counts repeatable: hset answers the number of new fields and
    // rpush the length of the list, so leftovers from an earlier run would change both.
    auto results = run("del " + k + "s " + k + "h " + k +
                       "l\n"
                       "set " +
                       k +
                       "s \"a \\\"b\\\"\\nc\"\n"
                       "# a comment\n\n"
                       "get " +
                       k +
                       "s\n"
                       "get " +
                       k +
                       "missing\n"
                       "hset " +
                       k +
                       "h f1 v1 f2 v2\n"
                       "hgetall " +
                       k +
                       "h\n"
                       "rpush " +
                       k +
                       "l x 'y z'\n"
                       "lrange " +
                       k + "l 0 -1\n");
    ASSERT_TRUE(results) << results.error().display();
    ASSERT_EQ(results->size(), 8u);
    struct Want {
        std::vector<std::string> columns;
        std::string rows;
    };
    // A single reply goes into one row under "result", while an array gives one row per element
    // under "value". hgetall is therefore flat, with fields and values taking turns. The comment
    // and the blank line produce no entry.
    const std::vector<Want> want = {
        {{"result"}, "[[0]]"},
        {{"result"}, R"([["OK"]])"},
        {{"result"}, R"([["a \"b\"\nc"]])"},
        {{"result"}, "[[null]]"},
        {{"result"}, "[[2]]"},
        {{"value"}, R"([["f1"],["v1"],["f2"],["v2"]])"},
        {{"result"}, "[[2]]"},
        {{"value"}, R"([["x"],["y z"]])"},
    };
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ((*results)[i].columns, want[i].columns) << i;
        EXPECT_EQ(rows_of((*results)[i]), want[i].rows) << i;
        EXPECT_EQ((*results)[i].rowCount, (*results)[i].rows.size()) << i;
    }
}

TEST_F(RedisRun, ErrorsNameTheCommandAndEndTheText) {
    const std::string k = prefix;
    auto refused = run("set " + k + "a 1\nlpush " + k + "a x\nset " + k + "b 1");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().display().starts_with("driver error: redis LPUSH: WRONGTYPE"))
        << refused.error().display();
    auto after = run("exists " + k + "a " + k + "b");
    ASSERT_TRUE(after);
    EXPECT_EQ(rows_of(after->front()), "[[1]]");  // the first line ran, the third did not

    // Lines are tokenized one at a time as the run reaches them, so c is already stored when the
    // open quote in the second line is found. That leaves exists with a count of 1.
    auto tokenizer = run("set " + k + "c 1\nset " + k + "d \"open\nset " + k + "e 1");
    ASSERT_FALSE(tokenizer);
    EXPECT_EQ(tokenizer.error().display(), "invalid input: redis tokenize: unterminated quoted string");
    auto ran = run("exists " + k + "c " + k + "d " + k + "e");
    ASSERT_TRUE(ran);
    EXPECT_EQ(rows_of(ran->front()), "[[1]]");

    auto unknown = run("nosuchcommand x");
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().text.starts_with("redis NOSUCHCOMMAND: ")) << unknown.error().text;

    auto nothing = run("\n# just a comment\n");
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->empty());
}

TEST_F(RedisRun, BinaryKeysAndValuesTravelWholeAndReadAsBinary) {
    // The lengths are passed explicitly because both literals contain a zero byte, where a plain C
    // string would end. The client takes the arguments as a list, so these bytes do not go through
    // the tokenizer.
    const std::string key = prefix + std::string("\xff\0k", 3);
    const std::string value("\x00\x01\xfe\xff", 4);
    const Strings set{"SET", key, value};
    auto stored = client->command(set);
    ASSERT_TRUE(stored) << stored.error().describe();
    const Strings strlen{"STRLEN", key};
    auto length = client->command(strlen);
    ASSERT_TRUE(length);
    EXPECT_EQ(std::get<std::int64_t>(length->value), 4);

    // This runs before text_key is stored, as the pattern would match that key as well. The
    // expected size is computed because the prefix contains the test's name.
    auto keys = run("keys " + prefix + "*");
    ASSERT_TRUE(keys) << keys.error().display();
    EXPECT_EQ(rows_of(keys->front()), R"([["[binary )" + std::to_string(key.size()) + R"( bytes]"]])");

    // A transaction: queued commands, then one value per command, a failed one as its error text.
    const std::string text_key = prefix + "text";
    // Results 0 and 1 answer set and multi, 2 and 3 are the queued commands, and 4 holds the
    // values from exec. A command that fails inside exec becomes a row and does not fail the text,
    // unlike one sent on its own.
    auto results = run("set " + text_key + " v\nmulti\nget " + text_key + "\nlpush " + text_key + " x\nexec");
    ASSERT_TRUE(results) << results.error().display();
    EXPECT_EQ(rows_of((*results)[2]), R"([["QUEUED"]])");
    ASSERT_EQ((*results)[4].rows.size(), 2u);
    EXPECT_EQ((*results)[4].rows[0][0], "v");
    EXPECT_TRUE((*results)[4].rows[1][0].get<std::string>().starts_with("WRONGTYPE")) << rows_of((*results)[4]);

    const Strings get{"GET", key};
    auto read = client->command(get);
    ASSERT_TRUE(read);
    EXPECT_EQ(std::get<driver::RedisValue::Bytes>(read->value).data, value);
}

TEST_F(RedisRun, CancelEndsABlockingPopAndTheClientConnectsAgain) {
    test::IoThreads io(2);
    util::CancellationToken token;
    const std::string list = prefix + "queue";
    // A timeout of 0 makes blpop wait without end, so only the cancel can finish it. The lambda is
    // itself a coroutine so that the command text, a temporary, lives until run_redis is done;
    // returning the task directly would destroy it at once.
    auto running = test::spawn_future(
        io.executor(), [&]() -> Task<Results> { co_return co_await run_redis(client, "blpop " + list + " 0", token); });

    // A second connection sees the first one blocked.
    const auto& redis = test::redis_server();
    settings::DatabaseConnection record;
    record.driver = settings::DbDriver::redis;
    record.host = redis.host;
    record.port = redis.port;
    auto watcher = test::run_task([&]() { return connect(record, redis.password, std::nullopt); });
    ASSERT_TRUE(watcher);
    auto observer = std::get<std::shared_ptr<driver::RedisClient>>(*watcher);
    const Strings info{"INFO", "clients"};
    // The cancel has to wait until the server reports the blocked client, or it could arrive
    // before the command was sent. The figure covers the whole server, so no other client may be
    // blocking at this time.
    ASSERT_TRUE(test::eventually([&] {
        auto reply = observer->command(info);
        return reply &&
               std::get<driver::RedisValue::Bytes>(reply->value).data.find("blocked_clients:1") != std::string::npos;
    }));

    const auto cancelled_at = std::chrono::steady_clock::now();
    token.cancel();
    // The 30 seconds only turn a hang into a failure; the actual demand is the one second checked
    // next.
    ASSERT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, std::chrono::seconds(1));
    auto results = running.get();
    ASSERT_FALSE(results);
    EXPECT_EQ(results.error().display(), "driver error: query cancelled");

    // The server let the dropped connection go, and the client works on a new one.
    EXPECT_TRUE(test::eventually([&] {
        auto reply = observer->command(info);
        return reply &&
               std::get<driver::RedisValue::Bytes>(reply->value).data.find("blocked_clients:0") != std::string::npos;
    }));
    auto again = run("rpush " + list + " x\nlpop " + list);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(rows_of((*again)[1]), R"([["x"]])");
}

TEST_F(RedisRun, ModeChangingCommandsLeaveTheNextTextAWorkingConnection) {
    // After subscribing, a connection may refuse ordinary commands, and quit makes the server
    // close it. Each command must still succeed itself, and the same client must then run a plain
    // set and get.
    for (const std::string& command :
         Strings{"subscribe " + prefix + "channel", "psubscribe " + prefix + "*", "quit"}) {
        auto first = run(command);
        ASSERT_TRUE(first) << command << " -> " << first.error().display();
        auto next = run("set " + prefix + "k v\nget " + prefix + "k");
        ASSERT_TRUE(next) << command << " -> " << next.error().display();
        EXPECT_EQ(rows_of((*next)[1]), R"([["v"]])") << command;
    }
}

TEST_F(RedisRun, RepliesPastTheLimitsFailAndTheConnectionIsReplaced) {
    const std::string list = prefix + "list";
    ASSERT_TRUE(run("del " + list + "\nrpush " + list + " a b c d e f g h i j"));
    client->set_reply_limits({.values = 8, .bytes = 1000});
    struct Case {
        std::string text;
        bool fits;
    };
    // The order matters: each refused reply is followed by a command that must work, which shows
    // that the connection was replaced. Seven elements fit the limit of 8 and ten do not. The
    // limits apply to replies, not to what is sent, so storing 1,200 bytes passes, reading them
    // back fails, and strlen passes again.
    const std::vector<Case> cases = {
        {"lrange " + list + " 0 5", true},  {"lrange " + list + " 0 -1", false},  // ten elements
        {"lrange " + list + " 0 6", true},  {"set " + prefix + "big " + std::string(1200, 'x'), true},
        {"get " + prefix + "big", false},  // 1,200 bytes
        {"strlen " + prefix + "big", true},
    };
    for (const auto& c : cases) {
        auto results = run(c.text);
        EXPECT_EQ(results.has_value(), c.fits) << c.text.substr(0, 40);
        if (!results) {
            EXPECT_TRUE(results.error().text.ends_with("reply larger than the limit of 8 values or 1000 bytes"))
                << results.error().text;
        }
    }
}

}  // namespace
}  // namespace kestrova::db::query::redis
