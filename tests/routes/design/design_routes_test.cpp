/*
 * Runs the design routes over HTTP with a real child process behind them, a shell script taking
 * the place of npx. The fixture puts the script first on PATH, picks its port and wires a
 * DesignProcess into a router. Tests then send start, stop and status and compare the JSON answers
 * with what the script left on disk: a log of its runs and its pid. Environment variables tell the
 * script how to behave, so a test sets FAKE_NPX_MODE before the start it is meant for.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include <nlohmann/json.hpp>

#include "routes/design/register.hpp"
#include "support/eventually.hpp"
#include "support/http_client.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A stand-in for npx, first on PATH: it records its arguments and its pid,
// then, as FAKE_NPX_MODE says, serves HTTP with FAKE_NPX_STATUS on
// FAKE_NPX_PORT, exits at once with status 1 (after npm's reason on standard
// error, for "missing"), runs without listening, or serves after writing a
// megabyte to standard error ("noisy").
constexpr std::string_view fake_npx = R"(#!/bin/sh
echo "$*" >> "$FAKE_NPX_LOG"
echo $$ > "$FAKE_NPX_PID"
case "$FAKE_NPX_MODE" in
  exit) exit 1 ;;
  missing)
    i=0
    while [ $i -lt 30 ]; do echo "npm ERR! earlier line $i" >&2; i=$((i + 1)); done
    echo "npm ERR! code E404" >&2
    echo "npm ERR! 404 Not Found - GET https://registry.npmjs.org/open-design-kestrova" >&2
    exit 1 ;;
  noisy) head -c 1048576 /dev/zero | tr '\0' x >&2 ;;
  silent) exec sleep 600 ;;
esac
exec python3 -c '
import http.server, sys
status = int(sys.argv[2])
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(status)
        self.send_header("Content-Length", "0")
        self.end_headers()
    def log_message(self, *args):
        pass
http.server.HTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
' "$FAKE_NPX_PORT" "${FAKE_NPX_STATUS:-200}"
)";

// The port in addr stays 0, so the kernel picks a free one on bind and getsockname reads it back.
// The socket is closed again because the script has to bind that port itself.
std::uint16_t unused_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t length = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Signal 0 delivers nothing and just asks whether the process exists. A child that has ended but
// was not waited for still exists, so true also means it was reaped. A failure other than ESRCH
// counts as still there.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

class DesignRoutes : public ::testing::Test {
protected:
    explicit DesignRoutes(std::chrono::milliseconds startup_timeout = std::chrono::seconds(60)) : port_(unused_port()) {
        fs::create_directories(tmp_.path() / "bin");
        const fs::path npx = tmp_.path() / "bin" / "npx";
        // The temporary stream closes at the end of this statement, so the script is complete and
        // no longer open for writing when it is run; Linux refuses to execute a file that is.
        std::ofstream(npx) << fake_npx;
        fs::permissions(npx, fs::perms::owner_all);
        env_.set("PATH", (tmp_.path() / "bin").string() + ":" + std::getenv("PATH"));
        env_.set("FAKE_NPX_LOG", (tmp_.path() / "npx.log").string());
        env_.set("FAKE_NPX_PID", (tmp_.path() / "npx.pid").string());
        env_.set("FAKE_NPX_PORT", std::to_string(port_));
        env_.set("FAKE_NPX_MODE", "serve");

        design_process::DesignOptions options = design_process::default_design_options(port_);
        options.startup_timeout = startup_timeout;
        options.poll_interval = std::chrono::milliseconds(50);
        design_ = std::make_shared<design_process::DesignProcess>(std::move(options));
        http::Router router;
        routes::design::add_design_routes(
            router, std::make_shared<routes::design::DesignContext>(routes::design::DesignContext{design_}));
        server_ = std::make_unique<TestServer>(std::move(router).handler(), 4);
    }

    ~DesignRoutes() override {
        // design_ is shut down after the server that routes requests to it. In
        // ShutdownEndsARunningTool this is its second shutdown, so repeating the call has to be
        // harmless.
        server_->shutdown();
        design_->shutdown();
    }

    // Expects 200 even for a failed start, which is told by the state in the body and not by the
    // HTTP status. Each call makes its own client, so calls from two threads share no connection.
    // A body that is not JSON parses to a discarded value, which equals no expected object.
    Json call(const std::string& method, const std::string& action) {
        HttpClient client(server_->port());
        HttpRequest req;
        req.method = method;
        req.target = "/api/design/" + action;
        const HttpResponse r = client.send(req);
        EXPECT_EQ(r.status, 200u) << r.body;
        return Json::parse(r.body, nullptr, false);
    }
    Json start() { return call("POST", "start"); }
    Json status() { return call("GET", "status"); }
    Json stop() { return call("POST", "stop"); }

    // One entry per spawn, as the script appends a line on each run.
    std::vector<std::string> npx_calls() const {
        std::ifstream in(tmp_.path() / "npx.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Gives the pid of the latest spawn, or 0 while the file is missing or still empty. The script
    // turns into python3 or sleep through exec, so the number stays that of the running tool.
    pid_t npx_pid() const {
        std::ifstream in(tmp_.path() / "npx.pid");
        pid_t pid = 0;
        in >> pid;
        return pid;
    }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Members are destroyed in reverse order, so the directory that PATH, the log and the pid file
    // point into goes last.
    TempDir tmp_;
    ScopedEnv env_;
    std::uint16_t port_;
    std::shared_ptr<design_process::DesignProcess> design_;
    std::unique_ptr<TestServer> server_;
};

class DesignRoutesShortTimeout : public DesignRoutes {
protected:
    // With a poll every 50 ms, this leaves room for about 30 looks before the start gives up.
    DesignRoutesShortTimeout() : DesignRoutes(std::chrono::milliseconds(1500)) {}
};

TEST_F(DesignRoutes, StartRunsThePinnedPackageOnceAndReportsRunning) {
    EXPECT_EQ(status(), Json({{"state", "idle"}}));
    // Two starts at the same moment: one spawns, the other joins.
    auto first = std::async(std::launch::async, [this] { return start(); });
    auto second = std::async(std::launch::async, [this] { return start(); });
    const Json running = {{"state", "running"}, {"iframeUrl", address()}};
    EXPECT_EQ(first.get(), running);
    EXPECT_EQ(second.get(), running);
    EXPECT_EQ(start(), running);
    EXPECT_EQ(status(), running);
    // Three starts leave one line: neither the joined start nor the one sent while running spawned
    // anything.
    EXPECT_EQ(npx_calls(), std::vector<std::string>{"open-design-kestrova@1.0.0 --no-open"});
    // Keys in their order: state first.
    EXPECT_EQ(HttpClient(server_->port()).get("/api/design/status").body,
              R"({"state":"running","iframeUrl":")" + address() + "\"}");

    const pid_t pid = npx_pid();
    EXPECT_EQ(stop(), Json({{"state", "idle"}}));
    EXPECT_TRUE(process_gone(pid));
    EXPECT_EQ(status(), Json({{"state", "idle"}}));
}

TEST_F(DesignRoutes, AToolThatExitsFailsTheStartAndTheNextStartSpawnsAgain) {
    env_.set("FAKE_NPX_MODE", "exit");
    const Json failed = {{"state", "failed"}, {"error", "Design server process exited with status exit code: 1"}};
    EXPECT_EQ(start(), failed);
    EXPECT_EQ(status(), failed);
    // DesignProcess was built before this change, so the test relies on the child getting the
    // environment as it is at each start.
    env_.set("FAKE_NPX_MODE", "serve");
    EXPECT_EQ(start()["state"], "running");
    EXPECT_EQ(npx_calls().size(), 2u);
    // A tool that ends on its own while running is reported by the next look.
    const pid_t pid = npx_pid();
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(eventually([&] { return status()["state"] == "failed"; }));
    EXPECT_EQ(status()["error"], "Design server process exited with status signal: 9");
}

TEST_F(DesignRoutes, AFailedStartSaysWhyWithTheLastLinesOfTheToolsErrors) {
    env_.set("FAKE_NPX_MODE", "missing");
    std::string expected = "Design server process exited with status exit code: 1";
    for (int i = 12; i < 30; ++i) expected += "\nnpm ERR! earlier line " + std::to_string(i);
    expected += "\nnpm ERR! code E404\nnpm ERR! 404 Not Found - GET https://registry.npmjs.org/open-design-kestrova";
    EXPECT_EQ(start(), Json({{"state", "failed"}, {"error", expected}}));
    EXPECT_EQ(status()["error"], expected);
    // A tool that writes much more than a pipe holds is never stalled by it.
    env_.set("FAKE_NPX_MODE", "noisy");
    EXPECT_EQ(start(), Json({{"state", "running"}, {"iframeUrl", address()}}));
}

TEST_F(DesignRoutes, AStopDuringAStartEndsTheToolAndTheWaitingStartAnswersIdle) {
    env_.set("FAKE_NPX_MODE", "silent");
    auto waiting = std::async(std::launch::async, [this] { return start(); });
    ASSERT_TRUE(eventually([&] { return status()["state"] == "starting"; }));
    EXPECT_EQ(status(), Json({{"state", "starting"}, {"iframeUrl", address()}}));
    // The state can be starting before the script has written its pid. Going on with 0 would make
    // process_gone ask about the test's own process group.
    ASSERT_TRUE(eventually([&] { return npx_pid() != 0; }));
    const pid_t pid = npx_pid();
    EXPECT_EQ(stop(), Json({{"state", "idle"}}));
    EXPECT_EQ(waiting.get(), Json({{"state", "idle"}}));
    EXPECT_TRUE(process_gone(pid));
}

TEST_F(DesignRoutes, ShutdownEndsARunningTool) {
    EXPECT_EQ(start()["state"], "running");
    const pid_t pid = npx_pid();
    design_->shutdown();
    EXPECT_TRUE(process_gone(pid));
}

TEST_F(DesignRoutes, AMissingNpxFailsTheStartAndStopClearsTheFailure) {
    env_.set("PATH", (tmp_.path() / "empty").string());
    const Json failed = start();
    EXPECT_EQ(failed["state"], "failed");
    EXPECT_TRUE(failed["error"].get<std::string>().starts_with("Failed to spawn npx open-design-kestrova: ")) << failed;
    EXPECT_FALSE(failed.contains("iframeUrl"));
    EXPECT_EQ(stop(), Json({{"state", "idle"}}));
    EXPECT_EQ(status(), Json({{"state", "idle"}}));
}

TEST_F(DesignRoutesShortTimeout, AToolThatNeverAnswersWellIsEndedAtTheDeadline) {
    // A tool that never listens and one that answers 404 end alike, as neither counts as ready.
    // The second round starts from the failed state that the first one left.
    for (const char* mode : {"silent", "serve"}) {
        env_.set("FAKE_NPX_MODE", mode);
        env_.set("FAKE_NPX_STATUS", "404");
        const Json failed = start();
        EXPECT_EQ(failed, Json({{"state", "failed"}, {"error", "Timed out waiting for design server readiness"}}))
            << mode;
        EXPECT_TRUE(process_gone(npx_pid())) << mode;
    }
}

}  // namespace
}  // namespace kestrova::test
