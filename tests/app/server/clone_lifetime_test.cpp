/*
 * Checks that a clone which never ends by itself is stopped, together with its child process, when
 * its client leaves or the server shuts down. The fixture puts a script named git first on the
 * server's PATH, and the script records its own pid and that of its child. Each test sends a clone
 * request, waits for both pids, triggers the end and then watches the processes disappear.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "http/response.hpp"
#include "support/http_client.hpp"
#include "support/process_probe.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;
using boost::asio::ip::tcp;

// The server with a git that starts a grandchild, writes both pids and never
// ends: a clone from a remote that never answers.
class HungClone : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_ / "bin");
        fs::create_directories(dir_ / "parent");
        // $! is the pid of the sleep and $$ that of the shell. The final wait keeps the shell
        // alive, so there are two processes to end.
        write_file(dir_ / "bin" / "git",
                   "#!/bin/sh\n"
                   "sleep 1000 &\n"
                   "echo $! > " +
                       (dir_ / "grandchild").string() +
                       "\n"
                       "echo $$ > " +
                       (dir_ / "git").string() +
                       "\n"
                       "wait\n");
        fs::permissions(dir_ / "bin" / "git", fs::perms::owner_all, fs::perm_options::add);
        const char* path = std::getenv("PATH");
        // The server starts only now because the script has to exist and be executable before a
        // request can run it.
        server_.emplace(ServerProcess::Options{
            {}, {{"PATH", (dir_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")}}, std::nullopt});
    }
    // Processes still alive here belong to a failed test; killing them keeps the long sleep from
    // outliving it.
    void TearDown() override {
        for (pid_t pid : started_)
            if (!process_gone(pid)) ::kill(pid, SIGKILL);
    }

    // Sends the clone request on a connection of its own and leaves it open.
    tcp::socket start_clone() {
        tcp::socket socket(io_);
        socket.connect({boost::asio::ip::make_address("127.0.0.1"), server_->port()});
        // Nothing contacts this URL, since the fake git ignores its arguments.
        const std::string body = "{\"url\":\"git://127.0.0.1:9/r.git\",\"path\":" +
                                 http::json_quote((dir_ / "parent").string()) + ",\"name\":\"copy\"}";
        // No response is read. The returned socket is the client's only tie to the clone, so the
        // caller decides when the client leaves by closing it.
        const std::string request =
            "POST /api/git/clone HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) +
            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        boost::asio::write(socket, boost::asio::buffer(request));
        return socket;
    }
    // Both processes of the fake git, once it has started them.
    void wait_for_git() {
        std::optional<pid_t> git, grandchild;
        // The script writes the two files one after the other, so both must hold a pid before
        // either is used.
        ASSERT_TRUE(eventually([&] {
            git = pid_in(dir_ / "git");
            grandchild = pid_in(dir_ / "grandchild");
            return git && grandchild;
        }));
        started_ = {*git, *grandchild};
    }
    void expect_git_ended() {
        for (pid_t pid : started_) EXPECT_TRUE(eventually([&] { return process_gone(pid); })) << pid;
        EXPECT_TRUE(eventually([&] { return !fs::exists(dir_ / "parent" / "copy"); }));
    }

    TempDir dir_;
    boost::asio::io_context io_;
    std::optional<ServerProcess> server_;
    std::vector<pid_t> started_;
};

TEST_F(HungClone, AClientThatLeavesEndsTheClone) {
    auto socket = start_clone();
    wait_for_git();
    socket.close();
    expect_git_ended();
    EXPECT_EQ(HttpClient(server_->port()).get("/health").status, 200u);
}

TEST_F(HungClone, ShutdownEndsTheCloneInsteadOfWaitingForIt) {
    // The socket stays open until the test ends, so it is the signal and not a leaving client that
    // stops the clone.
    auto socket = start_clone();
    wait_for_git();
    ::kill(server_->pid(), SIGTERM);
    // The sleep lasts 1000 seconds, so a server that waited for the clone would exceed this limit.
    auto code = server_->wait_exit(std::chrono::seconds(30));
    ASSERT_TRUE(code) << "the server waited for the clone";
    EXPECT_EQ(*code, 0);
    expect_git_ended();
}

}  // namespace
}  // namespace kestrova::test
