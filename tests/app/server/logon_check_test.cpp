/*
 * Checks that the server answers requests while systemctl is still running, and that it prints its
 * tip about closing the terminal only after systemctl has answered. A fake systemctl loops until
 * the test creates the release file, so the test decides when that answer comes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include "support/eventually.hpp"
#include "support/http_client.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view tip_start = "Tip: closing this terminal will stop the server.\n";

// A systemctl that answers "not enabled" only once the test lets it.
TEST(LogonTaskCheck, TheServerAnswersWhileSystemctlIsStillAsked) {
    TempDir bin;
    const fs::path release = bin.path() / "release";
    write_file(bin.path() / "systemctl",
               "#!/bin/sh\n"
               "while [ ! -e '" +
                   release.string() +
                   "' ]; do sleep 0.02; done\n"
                   "exit 1\n");
    fs::permissions(bin.path() / "systemctl", fs::perms::owner_all, fs::perm_options::add);
    const char* path = std::getenv("PATH");
    ServerProcess server({{}, {{"PATH", bin.path().string() + ":" + (path ? path : "")}}, std::nullopt});

    // The request runs on a thread of its own, so a blocked server shows up as a timeout.
    auto health = std::async(std::launch::async, [port = server.port()] { return HttpClient(port).get("/health"); });
    const bool answered = health.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    const bool tip_before_systemctl_answered = server.out().find(tip_start) != std::string::npos;
    // Release comes before the first ASSERT. A failed one returns from the test, and the future's
    // destructor then waits for a request that may itself be waiting for systemctl.
    write_file(release, "");
    ASSERT_TRUE(answered) << "GET /health waited for systemctl";
    EXPECT_EQ(health.get().status, 200u);
    EXPECT_FALSE(tip_before_systemctl_answered);

    // The result is not checked here because the next expectation fails with the whole output if
    // the tip never came.
    eventually([&] { return server.out().find(tip_start) != std::string::npos; });
    const std::string out = server.out();
    EXPECT_NE(out.find(std::string(tip_start) + "To keep it running in the background (auto-starts on logon):\n"),
              std::string::npos)
        << out;
    EXPECT_LT(out.find("Server running on"), out.find(tip_start));
}

}  // namespace
}  // namespace kestrova::test
