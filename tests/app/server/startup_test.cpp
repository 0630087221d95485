/*
 * Drives the server program from outside through its options, environment, signals, output and
 * HTTP port. Tests that expect the process to end by itself use run_binary and check its exit code
 * and output; those that expect it to serve use ServerProcess, whose stop sends a signal and gives
 * the exit code. Several tests prepare a config folder, a taken port or a resource limit first,
 * and that has to happen before the launch to have an effect.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "support/http_client.hpp"
#include "support/pattern.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::test {
namespace {

TEST(ServerBinary, OptionsThatEndTheProcess) {
    auto version = run_binary({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "kestrova 0.1.0\n");

    auto help = run_binary({"-h"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("Kestrova backend server"), std::string::npos);

    // 70000 lies above 65535, the highest port. Unusable values give exit code 2, unlike the 101
    // expected when a start fails later on.
    auto bad_port = run_binary({"--port", "70000"});
    EXPECT_EQ(bad_port.exit_code, 2);
    EXPECT_NE(bad_port.err.find("70000 is not in 0..=65535"), std::string::npos) << bad_port.err;

    // The value comes from the environment, yet the message names the option it stands for.
    auto bad_env = run_binary({"--no-open"}, {{"KESTROVA_PORT", "word"}});
    EXPECT_EQ(bad_env.exit_code, 2);
    EXPECT_NE(bad_env.err.find("invalid value 'word' for '--port <PORT>': invalid digit found in string"),
              std::string::npos)
        << bad_env.err;
}

TEST(ServerBinary, ServesAndStopsGracefully) {
    ServerProcess server;
    HttpClient client(server.port());
    auto health = client.get("/health");
    EXPECT_EQ(health.status, 200u);
    EXPECT_TRUE(matches(health.body, R"(\{"status":"ok","bootId":")" + std::string(uuid_v4_pattern) + R"("\})"))
        << health.body;
    // rfind gives the last full line and find the first mention, so a second copy of the line
    // would make the two positions differ.
    EXPECT_EQ(server.out().rfind("Server running on http://127.0.0.1:" + std::to_string(server.port()) + "\n"),
              server.out().find("Server running"));
    EXPECT_EQ(server.stop(SIGINT), 0);
}

TEST(ServerBinary, EachStartDrawsANewBootId) {
    // Each server has a block of its own, so the first is destroyed before the second starts. The
    // two bodies can differ only in bootId, as the status is fixed.
    std::string first, second;
    {
        ServerProcess a;
        first = HttpClient(a.port()).get("/health").body;
    }
    {
        ServerProcess b;
        second = HttpClient(b.port()).get("/health").body;
    }
    EXPECT_NE(first, second);
}

TEST(ServerBinary, RouterLayersAsSeenFromOutside) {
    ServerProcess server;
    HttpClient client(server.port());
    // The same header value is expected on a successful answer and on a 405, so it does not depend
    // on the route's result.
    const std::string vary = "origin, access-control-request-method, access-control-request-headers";

    auto options = client.send({"OPTIONS", "/api/settings", {}, std::nullopt});
    EXPECT_EQ(options.status, 200u);
    EXPECT_EQ(options.body, "");
    EXPECT_EQ(options.header("vary"), vary);

    auto wrong_method = client.send({"DELETE", "/health", {}, std::nullopt});
    EXPECT_EQ(wrong_method.status, 405u);
    EXPECT_EQ(wrong_method.header("allow"), "GET,HEAD");
    EXPECT_EQ(wrong_method.header("vary"), vary);

    // With its trailing slash /health/ is not the health route. Like other unknown paths outside
    // /api it gets the HTML page, which leaves the path to the client's own routing.
    for (const char* path : {"/health/", "/some/client/route"}) {
        auto res = client.get(path);
        EXPECT_EQ(res.status, 200u) << path;
        EXPECT_NE(res.body.find("<!doctype html>"), std::string::npos) << path;
        EXPECT_EQ(res.header("cache-control"), "max-age=300, private");
    }
    auto post = client.send({"POST", "/no/route", {}, std::string("x")});
    EXPECT_EQ(post.status, 200u);
    // Below /api an unknown path gives a JSON 404 instead, so a caller of the API never gets the
    // page for a mistyped route.
    auto unknown_api = client.send({"POST", "/api/does-not-exist", {}, std::string("x")});
    EXPECT_EQ(unknown_api.status, 404u);
    EXPECT_EQ(unknown_api.body, R"({"error":"Not found"})");
}

TEST(ServerBinary, RefusesCrossSiteWrites) {
    ServerProcess server;
    HttpClient client(server.port());
    // An origin includes the port, so the matching one has to be built from the port this server
    // really got.
    auto host = "127.0.0.1:" + std::to_string(server.port());
    auto foreign = client.send({"POST", "/no/route", {{"origin", "http://evil.example"}}, std::string("x")});
    EXPECT_EQ(foreign.status, 403u);
    auto same = client.send({"POST", "/no/route", {{"origin", "http://" + host}}, std::string("x")});
    EXPECT_EQ(same.status, 200u);
    // The foreign origin is refused for the POST above but accepted here, because a GET to /health
    // changes nothing.
    auto read_only = client.send({"GET", "/health", {{"origin", "http://evil.example"}}, std::nullopt});
    EXPECT_EQ(read_only.status, 200u);
}

TEST(ServerBinary, MovesToTheNextPortWhenTheBaseIsTaken) {
    boost::asio::io_context ioc;
    // Port 0 lets the system choose a free port, and the acceptor keeps it taken until the test
    // ends.
    boost::asio::ip::tcp::acceptor taken(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    auto base = taken.local_endpoint().port();
    // Port 65535 has no next port to move to.
    if (base == 65535) GTEST_SKIP() << "no room above the taken port";
    ServerProcess server({{"--host", "127.0.0.1", "--port", std::to_string(base)}, {}, std::nullopt});
    // The exact port is left open because the one right after base may be in use as well; the
    // message has to name whichever was chosen.
    EXPECT_NE(server.port(), base);
    EXPECT_NE(server.out().find("Port " + std::to_string(base) + " in use, using port " +
                                std::to_string(server.port()) + " instead\n"),
              std::string::npos)
        << server.out();
    EXPECT_EQ(HttpClient(server.port()).get("/health").status, 200u);
}

// Ctrl+C, a service stop and a closed terminal all drain and end with code 0.
TEST(ServerBinary, StopsGracefullyOnEachStopSignalWhileAConnectionIsOpen) {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        ServerProcess server;
        HttpClient kept(server.port());
        EXPECT_EQ(kept.get("/health").status, 200u);  // the connection stays open, idle
        // The client is still in scope and holds its connection, so the server must close it
        // rather than wait for the client to do so.
        EXPECT_EQ(server.stop(signal_number), 0);
    }
}

// The usual soft limit of 1024 descriptors is far below what a server with
// many connections and watchers needs; the system allows the hard limit.
TEST(ServerBinary, RaisesTheOpenFileLimitToTheHardLimit) {
    rlimit inherited{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &inherited), 0);
    // With a hard limit of 256 or less, the lowered soft limit would not lie below it and the test
    // would prove nothing.
    if (inherited.rlim_max != RLIM_INFINITY && inherited.rlim_max <= 256) GTEST_SKIP() << "hard limit too low";
    rlimit lowered = inherited;
    // Only the soft limit drops. The server inherits both values, and a process may raise its soft
    // limit up to the hard one without privileges.
    lowered.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::optional<ServerProcess> server;
    // The lowered limit applies to the test process too, so it is restored on both paths, also
    // when the launch throws.
    try {
        server.emplace();
    } catch (...) {
        ::setrlimit(RLIMIT_NOFILE, &inherited);
        throw;
    }
    ::setrlimit(RLIMIT_NOFILE, &inherited);

    // The kernel lists the soft limit and then the hard one, so groups 1 and 2 must be equal, and
    // group 1 must no longer be the inherited 256.
    std::ifstream limits("/proc/" + std::to_string(server->pid()) + "/limits");
    std::string line;
    bool found = false;
    while (std::getline(limits, line))
        if (auto m = search_groups(line, R"(^Max open files\s+(\S+)\s+(\S+))")) {
            found = true;
            EXPECT_EQ((*m)[1], (*m)[2]) << line;
            EXPECT_NE((*m)[1], "256") << line;
        }
    EXPECT_TRUE(found);
}

TEST(ServerBinary, OneServerPerConfigFolder) {
    ServerProcess first;
    const auto config = first.config_dir();
    // A save of the running server is in progress: a refused start must not touch it.
    write_file(config / "settings.json.tmp-Ab12Cd", "{\"accessKeyHash\": \"x\"}");
    // Both variables are set so that the second server arrives at the first one's folder, whatever
    // the test's own environment says.
    const std::map<std::string, std::string> same_folder = {{"HOME", first.home().string()},
                                                            {"XDG_CONFIG_HOME", (first.home() / ".config").string()}};

    // Port 0 rules out a port clash, so only the shared folder can stop this start. The time limit
    // ends a server that wrongly keeps running.
    auto second = run_binary({"--host", "127.0.0.1", "--port", "0", "--no-open"}, same_folder,
                             std::chrono::seconds(60));
    EXPECT_FALSE(second.killed_at_limit) << "the second server kept running";
    EXPECT_NE(second.exit_code, 0);
    // The blank after the port keeps a longer number with the same first digits from matching.
    EXPECT_NE(second.err.find("already running at http://127.0.0.1:" + std::to_string(first.port()) + " "),
              std::string::npos)
        << second.err;
    EXPECT_EQ(second.out.find("Server running"), std::string::npos) << second.out;
    EXPECT_TRUE(std::filesystem::exists(config / "settings.json.tmp-Ab12Cd"));
    EXPECT_EQ(HttpClient(first.port()).get("/health").status, 200u);

    // Once the first has stopped the folder is free again; the new holder
    // removes what an interrupted save left.
    EXPECT_EQ(first.stop(SIGTERM), 0);
    // Given the same home, this server takes over the folder, and its successful start is what
    // clears the temporary file.
    ServerProcess next({{"--host", "127.0.0.1", "--port", "0"}, {}, first.home()});
    EXPECT_FALSE(std::filesystem::exists(config / "settings.json.tmp-Ab12Cd"));
    EXPECT_EQ(HttpClient(next.port()).get("/health").status, 200u);
}

TEST(ServerBinary, TheEnvironmentFileLivesInTheConfigFolderAndMustBePrivate) {
    TempDir home;
    const auto config = home.path() / ".config" / "kestrova";
    std::filesystem::create_directories(config);
    const auto env_file = config / ".env";
    write_file(env_file, "KESTROVA_HOST=127.0.0.1\n");
    ASSERT_EQ(::chmod(env_file.c_str(), 0600), 0);
    {
        ServerProcess server({{"--port", "0"}, {}, home.path()});
        EXPECT_NE(server.out().find("Server running on http://127.0.0.1:"), std::string::npos) << server.out();
        EXPECT_EQ(server.err().find("Warning"), std::string::npos) << server.err();
    }
    // The content stays the same; only the added write bits for group and others make the server
    // ignore the file. It warns and still starts.
    ASSERT_EQ(::chmod(env_file.c_str(), 0666), 0);
    {
        ServerProcess server({{"--port", "0"}, {}, home.path()});
        EXPECT_NE(server.out().find("Server running on http://0.0.0.0:"), std::string::npos) << server.out();
        EXPECT_NE(server.err().find("Warning: ignoring " + env_file.string() + ": other users can write to it\n"),
                  std::string::npos)
            << server.err();
    }
}

// Starting with defaults over a settings file that cannot be read would hide
// the user's projects and access key, and the first save would replace them.
TEST(ServerBinary, AnUnreadableSettingsFileStopsTheStart) {
    TempDir home;
    const auto settings = home.path() / ".config" / "kestrova" / "settings.json";
    // A folder in place of the file makes reading fail for every user, root included, which
    // removed read permission would not do.
    std::filesystem::create_directories(settings);
    // The file inside shows at the end that the server neither replaced nor emptied what it could
    // not read.
    write_file(settings / "inside", "kept");
    auto r = run_binary({"--host", "127.0.0.1", "--port", "0", "--no-open"},
                        {{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", (home.path() / ".config").string()}},
                        std::chrono::seconds(60));
    EXPECT_FALSE(r.killed_at_limit) << "the server started";
    EXPECT_EQ(r.exit_code, 101);
    EXPECT_NE(r.err.find("Failed to read settings file " + settings.string() + ": Is a directory (os error 21)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("Server running"), std::string::npos);
    EXPECT_EQ(read_file(settings / "inside"), "kept");
    // Nor may a copy with "corrupt" in its name appear beside it, as nothing was to be set aside.
    for (const auto& entry : std::filesystem::directory_iterator(settings.parent_path()))
        EXPECT_EQ(entry.path().filename().string().find("corrupt"), std::string::npos) << entry.path();
}

TEST(ServerBinary, UnusableHostStopsTheStart) {
    // This relies on the machine not having the address itself. Binding then fails for a reason
    // other than a busy port, so the server must give up instead of trying the next one.
    auto r = run_binary({"--host", "10.255.255.1", "--port", "3100", "--no-open"});
    EXPECT_EQ(r.exit_code, 101);
    EXPECT_NE(r.err.find("Failed to bind to 10.255.255.1:3100: "), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Server running"), std::string::npos);
}

}  // namespace
}  // namespace kestrova::test
