#include <bson/bson.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/driver/mongo.hpp"
#include "db/driver/mongo_module.hpp"
#include "db/mongo_process_client.hpp"
#include "db/mongo_process_codec.hpp"
#include "db/query/mongo.hpp"
#include "db/value_depth.hpp"
#include "platform/module.hpp"
#include "support/db_fake_mongo.hpp"
#include "support/eventually.hpp"
#include "support/io_threads.hpp"
#include "support/process_probe.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

// The MongoDB client runs in a child process of its own: what its end does to
// the calls it had, and what its start needs.
namespace kestrova::db {
namespace {

namespace fs = std::filesystem;
using Client = std::shared_ptr<driver::MongoClient>;

std::expected<DbHandle, DbError> open_mongo(std::uint16_t port) {
    settings::DatabaseConnection record;
    record.id = "m";
    record.driver = settings::DbDriver::mongo;
    record.host = "127.0.0.1";
    record.port = port;
    return test::run_task([&]() { return connect(record, std::nullopt, std::nullopt); });
}

Client client_of(const test::FakeMongoServer& server) {
    auto handle = open_mongo(server.port());
    EXPECT_TRUE(handle) << handle.error().display();
    return handle ? std::get<Client>(*handle) : nullptr;
}

std::expected<std::vector<query::ResultSet>, DbError> run(const Client& client, const std::string& text) {
    const std::optional<std::string> database = "shop";
    return test::run_task([&]() { return query::mongo::run_mongo(client, database, text, util::CancellationToken()); });
}

// The MongoDB client processes this test program runs: its children running the host.
std::vector<pid_t> client_processes() { return test::children_running("kestrova-mongo-host"); }

TEST(MongoProcess, HostileFindRepliesEndTheClientProcessAndTheNextQueryStartsAnother) {
    const auto plain_faults = test::driver_faults_end_the_process();
    test::FakeMongoServer server;
    server.put("shop", "users", {R"({"a": 1})"});
    auto client = client_of(server);
    ASSERT_TRUE(client);
    for (auto hostile :
         {test::FakeMongoServer::FindReply::overlong_document, test::FakeMongoServer::FindReply::op_reply}) {
        SCOPED_TRACE(static_cast<int>(hostile));
        server.answer_find_with(hostile);
        auto crashed = run(client, "db.users.find()");
        ASSERT_FALSE(crashed);
        EXPECT_EQ(crashed.error().kind, DbError::Kind::driver);
        EXPECT_EQ(crashed.error().text, "mongo find: the MongoDB client process ended (signal 11: Segmentation fault)");

        server.answer_find_with(test::FakeMongoServer::FindReply::documents);
        auto found = run(client, "db.users.find()");
        ASSERT_TRUE(found) << found.error().display();
        EXPECT_EQ(nlohmann::ordered_json(found->front().rows).dump(), "[[1]]");
    }
}

// Calls run side by side in one process; however it ends, each call it had
// fails with its operation's lead (a shell command's; an admin command has
// none, its caller names the step) and how it ended. After a kill or a cancel
// the next call starts another process; a closed client starts none.
TEST(MongoProcess, AnEndedProcessFailsEachCallItHadAfterItsOperationsLead) {
    test::FakeMongoServer server;
    auto sleep = query::mongo::parse_object_argument(R"({"sleep": 1, "millis": 120000})");
    ASSERT_TRUE(sleep);
    enum class End { kill, cancel, close };
    struct Case {
        std::string name;
        End end;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"killed", End::kill, "the MongoDB client process ended (signal 9: Killed)"},
        {"cancelled", End::cancel, "the MongoDB client process was ended to cancel a statement"},
        {"closed", End::close, "the session was closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = client_of(server);
        ASSERT_TRUE(client);
        std::stop_source cancel;
        const auto sleeps = std::ranges::count(server.commands(), std::string("sleep"));
        auto shell = std::async(std::launch::async, [&] {
            return driver::mongo_module().execute_shell(*client, "shop", query::mongo::RunCommand{*sleep},
                                                        cancel.get_token());
        });
        auto admin = std::async(std::launch::async,
                                [&] { return client->run_admin_command(R"({"sleep": 1, "millis": 120000})"); });
        // Both reach the server while neither has ended.
        ASSERT_TRUE(test::eventually(
            [&] { return std::ranges::count(server.commands(), std::string("sleep")) == sleeps + 2; }));
        const auto processes = client_processes();
        ASSERT_EQ(processes.size(), 1u);
        switch (c.end) {
        case End::kill: ASSERT_EQ(::kill(processes.front(), SIGKILL), 0); break;
        case End::cancel: cancel.request_stop(); break;
        case End::close: client->close(); break;
        }
        auto shell_answer = shell.get();
        ASSERT_FALSE(shell_answer);
        EXPECT_EQ(shell_answer.error().display(), "driver error: mongo runCommand: " + c.text);
        auto admin_answer = admin.get();
        ASSERT_FALSE(admin_answer);
        EXPECT_EQ(admin_answer.error().display(), "driver error: " + c.text);

        auto version = client->server_version();
        if (c.end == End::close) {
            ASSERT_FALSE(version);
            EXPECT_EQ(version.error().display(), "driver error: mongo test: the session was closed");
            EXPECT_TRUE(client_processes().empty());
        } else {
            ASSERT_TRUE(version) << version.error().display();
            EXPECT_EQ(*version, "7.0.4");
            EXPECT_NE(client_processes(), processes);
        }
    }
}

TEST(MongoProcess, TheProcessLeadsItsGroupReadsNothingAndEndsWithItsClient) {
    test::FakeMongoServer server;
    auto client = client_of(server);
    ASSERT_TRUE(client);
    const auto processes = client_processes();
    ASSERT_EQ(processes.size(), 1u);
    const pid_t pid = processes.front();
    EXPECT_EQ(::getpgid(pid), pid);
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/0"), "/dev/null");
    client.reset();
    // Ended and reaped by its owner before the last reference let go.
    EXPECT_TRUE(test::process_gone(pid));
    EXPECT_TRUE(client_processes().empty());
}

TEST(MongoProcess, AHostOrModuleThatCannotBeStartedIsADriverError) {
    test::FakeMongoServer server;
    const fs::path host = platform::module_folder() / "kestrova-mongo-host";
    test::TempDir empty;
    test::TempDir host_only;
    fs::create_symlink(host, host_only.path() / "kestrova-mongo-host");
    struct Case {
        fs::path folder;
        std::string start;
        std::string end;
    };
    const std::vector<Case> cases = {
        {empty.path(),
         "driver error: mongo client: could not start the MongoDB client process " +
             (empty.path() / "kestrova-mongo-host").string() + ": ",
         "(os error 2)"},
        {host_only.path(), "driver error: mongo client: the MongoDB client (libmongoc) could not be loaded (",
         "); install the Debian package libmongoc-1.0-0"},
    };
    for (const auto& c : cases) {
        test::ScopedEnv env("KESTROVA_MODULE_DIR", c.folder.string());
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto refused = open_mongo(server.port());
            ASSERT_FALSE(refused);
            EXPECT_TRUE(refused.error().display().starts_with(c.start)) << refused.error().display();
            EXPECT_TRUE(refused.error().display().ends_with(c.end)) << refused.error().display();
        }
    }
    EXPECT_TRUE(client_processes().empty());
    auto client = client_of(server);
    ASSERT_TRUE(client);
    EXPECT_TRUE(client->server_version());
}

std::string little_endian(std::uint64_t value, int bytes = 8) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
    return out;
}

// A whole frame: the body's length, the request id, the body.
std::string frame(std::uint64_t id, const std::string& body) {
    return little_endian(body.size(), 4) + little_endian(id) + body;
}

// A stand-in for the client process in a module folder of its own: a script
// that notes its pid in the folder's "pids", answers the connect request for
// `connection_string` (a connecting one, that alone) and then the next
// request with `answer` (a whole frame), and reads on until its stream ends.
// A silent one answers nothing; an exiting one exits at once with its code.
class FakeHost {
public:
    static FakeHost silent() { return FakeHost(""); }
    static FakeHost exiting(int code) { return FakeHost("exit " + std::to_string(code) + "\n"); }
    static FakeHost connecting(const std::string& connection_string) {
        return FakeHost(connect_step(connection_string));
    }
    static FakeHost answering(const std::string& connection_string, const std::string& answer) {
        return FakeHost(connect_step(connection_string) + "head -c 1 <&1 >/dev/null\ncat \"${0%/*}/answer\"\n", answer);
    }

    const fs::path& folder() const { return dir_.path(); }
    // The pids of the hosts started from the folder, in order.
    std::vector<pid_t> pids() const {
        std::vector<pid_t> out;
        std::ifstream in(folder() / "pids");
        for (pid_t pid = 0; in >> pid;) out.push_back(pid);
        return out;
    }

private:
    static constexpr std::size_t frame_head = 12;

    // Reads the connect request for `connection_string` and answers it.
    static std::string connect_step(const std::string& connection_string) {
        const auto connect = mongo_process::encode_request(mongo_process::Connect{connection_string});
        return "head -c " + std::to_string(frame_head + connect.size()) + " <&1 >/dev/null\n" +
               "cat \"${0%/*}/connected\"\n";
    }

    FakeHost(const std::string& answers, const std::string& answer = {}) {
        const auto script = folder() / "kestrova-mongo-host";
        std::ofstream(script) << "#!/bin/sh\necho $$ >> \"${0%/*}/pids\"\n" << answers << "exec cat <&1 >/dev/null\n";
        fs::permissions(script, fs::perms::owner_all);
        std::ofstream(folder() / "connected") << frame(1, mongo_process::encode_answer(std::expected<void, DbError>()));
        std::ofstream(folder() / "answer") << answer;
    }

    test::TempDir dir_;
};

// A process gone and reaped by its owner: once it is, the client knows it ended.
bool reaped(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

// A client connected through a process started from `first`, which is then
// killed, so that the client's next call starts another.
Client restarting_client(const FakeHost& first, const std::string& connection_string,
                         std::chrono::milliseconds connect_limit) {
    test::ScopedEnv env("KESTROVA_MODULE_DIR", first.folder().string());
    auto connected = mongo_process::connect(connection_string, connect_limit);
    EXPECT_TRUE(connected) << connected.error().display();
    if (!connected || first.pids().empty()) return nullptr;
    EXPECT_EQ(::kill(first.pids().back(), SIGKILL), 0);
    EXPECT_TRUE(test::eventually([&] { return reaped(first.pids().back()); }));
    return *connected;
}

// A child that never answers its connect is ended after the connect limit;
// the calls that waited for that start fail with it, only one process was
// started for them, and a later call starts another.
TEST(MongoProcess, AProcessThatNeverAnswersItsConnectFailsItsCallsInTimeAndTheNextStartsAnother) {
    const std::string connection_string = "mongodb://127.0.0.1:9";
    const std::string version = frame(2, mongo_process::encode_answer(std::expected<std::string, DbError>("7.0.4")));
    const auto answering = FakeHost::answering(connection_string, version);
    const auto silent = FakeHost::silent();
    Client client;
    {
        test::ScopedEnv env("KESTROVA_MODULE_DIR", answering.folder().string());
        auto connected = mongo_process::connect(connection_string, std::chrono::seconds(3));
        ASSERT_TRUE(connected) << connected.error().display();
        client = *connected;
        EXPECT_EQ(client->server_version(), "7.0.4");
    }
    ASSERT_EQ(answering.pids().size(), 1u);
    ASSERT_EQ(::kill(answering.pids().front(), SIGKILL), 0);
    ASSERT_TRUE(test::eventually([&] { return reaped(answering.pids().front()); }));
    {
        test::ScopedEnv env("KESTROVA_MODULE_DIR", silent.folder().string());
        auto version_call = std::async(std::launch::async, [&] { return client->server_version(); });
        // The second call comes while the first one's start waits for its connect.
        ASSERT_TRUE(test::eventually([&] { return silent.pids().size() == 1; }));
        auto names_call = std::async(std::launch::async, [&] { return client->database_names(); });
        const std::string timed_out = "the MongoDB client process did not answer in time";
        auto version_answer = version_call.get();
        ASSERT_FALSE(version_answer);
        EXPECT_EQ(version_answer.error().display(), "driver error: mongo test: " + timed_out);
        auto names_answer = names_call.get();
        ASSERT_FALSE(names_answer);
        EXPECT_EQ(names_answer.error().display(), "driver error: " + timed_out);
    }
    ASSERT_EQ(silent.pids().size(), 1u);
    EXPECT_TRUE(reaped(silent.pids().front()));
    test::ScopedEnv env("KESTROVA_MODULE_DIR", answering.folder().string());
    EXPECT_EQ(client->server_version(), "7.0.4");
    EXPECT_EQ(answering.pids().size(), 2u);
}

// A restart that fails at the boundary fails the call that needed it after
// that call's own lead, not the connect's: a program that exits at once fails
// each call's start in turn; a close during a restart that never connects
// fails the call that started it and those that came while it started.
TEST(MongoProcess, ACallWhoseRestartFailsCarriesItsOwnLead) {
    const std::string connection_string = "mongodb://127.0.0.1:9";
    const auto first = FakeHost::connecting(connection_string);
    const auto exiting = FakeHost::exiting(3);
    const auto silent = FakeHost::silent();
    struct Call {
        std::string text;
        std::string lead;
    };
    const std::vector<Call> calls = {
        {"db.users.find()", "mongo find: "},
        {"db.users.findOne()", "mongo findOne: "},
        {"db.users.countDocuments()", "mongo countDocuments: "},
        {"db.users.aggregate([])", "mongo aggregate: "},
    };
    // Only the close ends the silent process's start.
    const Client client = restarting_client(first, connection_string, std::chrono::hours(1));
    ASSERT_TRUE(client);
    {
        test::ScopedEnv env("KESTROVA_MODULE_DIR", exiting.folder().string());
        for (const auto& call : calls) {
            auto failed = run(client, call.text);
            ASSERT_FALSE(failed) << call.text;
            EXPECT_EQ(failed.error().display(),
                      "driver error: " + call.lead + "the MongoDB client process ended (exit code 3)");
        }
    }
    EXPECT_EQ(exiting.pids().size(), calls.size());

    test::ScopedEnv env("KESTROVA_MODULE_DIR", silent.folder().string());
    using Answer = std::expected<std::vector<query::ResultSet>, DbError>;
    std::vector<std::future<Answer>> answers;
    auto send = [&](const Call& call) {
        answers.push_back(std::async(std::launch::async, [&client, &call] { return run(client, call.text); }));
    };
    send(calls.front());
    // Not fatal: the calls end only with the close.
    EXPECT_TRUE(test::eventually([&] { return silent.pids().size() == 1; }));
    std::for_each(calls.begin() + 1, calls.end(), send);
    client->close();
    for (std::size_t i = 0; i < calls.size(); ++i) {
        auto closed = answers[i].get();
        ASSERT_FALSE(closed) << calls[i].text;
        EXPECT_EQ(closed.error().display(), "driver error: " + calls[i].lead + "the session was closed");
    }
    ASSERT_EQ(silent.pids().size(), 1u);
    EXPECT_TRUE(reaped(silent.pids().front()));
}

// A child whose answer the parent cannot read is trusted no further: the call
// fails after its lead, the child is ended, and the next call runs in a new
// (real) one.
TEST(MongoProcess, AMalformedAnswerFailsItsCallAndEndsItsProcess) {
    test::FakeMongoServer server;
    server.put("shop", "users", {R"({"a": 1})"});
    const std::string connection_string = "mongodb://127.0.0.1:" + std::to_string(server.port());
    const std::string pad(4096, '\0');
    const std::string more_rows_than_bytes = "\x01" + little_endian(0) + little_endian(pad.size()) + pad;
    nlohmann::ordered_json deep = 1;
    for (std::size_t i = 0; i < max_value_depth + 4; ++i) deep = nlohmann::ordered_json::array({std::move(deep)});
    query::ResultSet too_deep;
    too_deep.columns = {"a"};
    too_deep.rows = {{std::move(deep)}};
    query::ResultSet too_wide;
    too_wide.columns = {"a"};
    too_wide.rows = {{1, 2, 3}};
    struct Case {
        std::string name;
        std::string frame;
    };
    const std::vector<Case> cases = {
        {"more rows than their bytes hold", frame(2, more_rows_than_bytes)},
        {"a cell nested past the bound",
         frame(2, mongo_process::encode_answer(std::expected<query::ResultSet, DbError>(too_deep)))},
        {"a row wider than its columns",
         frame(2, mongo_process::encode_answer(std::expected<query::ResultSet, DbError>(too_wide)))},
        {"a head past the largest body", little_endian(mongo_process::max_frame_body + 1, 4) + little_endian(2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto host = FakeHost::answering(connection_string, c.frame);
        Client client;
        {
            test::ScopedEnv env("KESTROVA_MODULE_DIR", host.folder().string());
            auto connected = mongo_process::connect(connection_string, mongo_process::default_connect_limit);
            ASSERT_TRUE(connected) << connected.error().display();
            client = *connected;
        }
        auto refused = run(client, "db.users.find()");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().display(),
                  "driver error: mongo find: the MongoDB client process sent a malformed answer");
        ASSERT_EQ(host.pids().size(), 1u);
        EXPECT_TRUE(test::eventually([&] { return reaped(host.pids().front()); }));
        auto found = run(client, "db.users.find()");
        ASSERT_TRUE(found) << found.error().display();
        EXPECT_EQ(nlohmann::ordered_json(found->front().rows).dump(), "[[1]]");
    }
}

// The deepest cell the readers of values make (a document nested to their
// bound, with a database pointer's Extended JSON at the bottom) crosses the
// boundary whole.
TEST(MongoProcess, TheDeepestCellTheReadersMakeCrossesTheBoundary) {
    bson_t* document = bson_new();
    bson_oid_t oid;
    bson_oid_init_from_string(&oid, "65f0c0ffee0000000000abcd");
    bson_append_dbpointer(document, "p", -1, "c", &oid);
    for (std::size_t level = 0; level < max_value_depth; ++level) {
        bson_t* outer = bson_new();
        bson_append_document(outer, "a", -1, document);
        bson_destroy(document);
        document = outer;
    }
    test::FakeMongoServer server;
    server.put_bson("shop", "deep", std::string(reinterpret_cast<const char*>(bson_get_data(document)), document->len));
    bson_destroy(document);
    auto client = client_of(server);
    ASSERT_TRUE(client);
    auto found = run(client, "db.deep.find()");
    ASSERT_TRUE(found) << found.error().display();
    const nlohmann::ordered_json* cell = &found->front().rows.at(0).at(0);
    for (std::size_t level = 1; level < max_value_depth; ++level) cell = &cell->at("a");
    EXPECT_EQ(cell->dump(), R"({"p":{"$dbPointer":{"$ref":"c","$id":{"$oid":"65f0c0ffee0000000000abcd"}}}})");
}

}  // namespace
}  // namespace kestrova::db
