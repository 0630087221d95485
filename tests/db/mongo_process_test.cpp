#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/driver/mongo.hpp"
#include "db/query/mongo.hpp"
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
std::vector<pid_t> client_processes() {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        const auto close = text.rfind(") ");
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        fields >> state >> parent;
        std::error_code error;
        if (parent == ::getpid() && state != 'Z' &&
            fs::read_symlink(entry.path() / "exe", error).filename() == "kestrova-mongo-host")
            found.push_back(std::stoi(name));
    }
    return found;
}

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
        EXPECT_EQ(crashed.error().text, "the MongoDB client process ended (signal 11: Segmentation fault)");

        server.answer_find_with(test::FakeMongoServer::FindReply::documents);
        auto found = run(client, "db.users.find()");
        ASSERT_TRUE(found) << found.error().display();
        EXPECT_EQ(nlohmann::ordered_json(found->front().rows).dump(), "[[1]]");
    }
}

TEST(MongoProcess, CallsRunSideBySideAndAKilledProcessFailsEachWithItsSignal) {
    test::FakeMongoServer server;
    auto client = client_of(server);
    ASSERT_TRUE(client);
    // Long enough to outlast the wait below; shorter keeps a failing run short.
    auto sleep = [client] { return client->run_admin_command(R"({"sleep": 1, "millis": 120000})"); };
    auto first = std::async(std::launch::async, sleep);
    auto second = std::async(std::launch::async, sleep);
    // Both reach the server while neither has ended.
    ASSERT_TRUE(test::eventually([&] { return std::ranges::count(server.commands(), std::string("sleep")) == 2; }));
    const auto processes = client_processes();
    ASSERT_EQ(processes.size(), 1u);
    ASSERT_EQ(::kill(processes.front(), SIGKILL), 0);
    for (auto* call : {&first, &second}) {
        auto answer = call->get();
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().display(), "driver error: the MongoDB client process ended (signal 9: Killed)");
    }
    auto version = client->server_version();
    ASSERT_TRUE(version) << version.error().display();
    EXPECT_EQ(*version, "7.0.4");
    EXPECT_NE(client_processes(), processes);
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

}  // namespace
}  // namespace kestrova::db
