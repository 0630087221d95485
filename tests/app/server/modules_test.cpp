/*
 * Runs the server with its loadable modules present, missing or damaged and checks the HTTP
 * answers. Where a test sets KESTROVA_MODULE_DIR, the server looks for modules in a folder the
 * test controls. A request that needs an unusable module must fail with an error naming the Debian
 * package to install, and the server must go on answering /health afterwards.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/module.hpp"
#include "support/broken_library.hpp"
#include "support/db_servers.hpp"
#include "support/git_repo.hpp"
#include "support/http_client.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"
#include "text_count.hpp"

namespace kestrova::test {
namespace {

using nlohmann::json;

HttpResponse test_connection(std::uint16_t port, const json& connection) {
    return HttpClient(port).send(json_request("POST", "/api/db/connections/test", connection.dump()));
}

// The server finds its modules beside it and they resolve against it.
TEST(ServerBinary, LoadsAModuleOnItsFirstUse) {
    ServerProcess server;
    const auto& pg = postgres_server();
    auto res = test_connection(server.port(), {{"driver", "postgres"},
                                               {"host", pg.host},
                                               {"port", pg.port},
                                               {"username", pg.user},
                                               {"database", pg.database},
                                               {"password", pg.password}});
    ASSERT_EQ(res.status, 200u) << res.body << server.err().substr(0, 2000);
    EXPECT_EQ(json::parse(res.body)["ok"], true);
}

// Without its modules the server answers every request that needs one with
// the package to install, logs that once, and goes on serving.
TEST(ServerBinary, AMissingModuleFailsTheRequestNamingThePackageAndServingGoesOn) {
    TempDir empty;
    ServerProcess server({{}, {{"KESTROVA_MODULE_DIR", empty.path().string()}}, std::nullopt});
    // Nothing has to listen on port 1, because the missing module makes the request fail before
    // any connection is tried.
    const json connection = {{"driver", "postgres"}, {"host", "127.0.0.1"}, {"port", 1}, {"username", "u"}};
    // The second attempt shows that the client is told each time, while the count below proves
    // that the log mentions it once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto res = test_connection(server.port(), connection);
        EXPECT_EQ(res.status, 500u) << res.body;
        EXPECT_NE(res.body.find("install the Debian package libpq5"), std::string::npos) << res.body;
    }
    EXPECT_EQ(HttpClient(server.port()).get("/health").status, 200u);
    EXPECT_EQ(count_of(server.err(), "libpq5"), 1u) << server.err().substr(0, 2000);
    EXPECT_EQ(server.stop(SIGTERM), 0);
}

// However the git module's file is broken, a read through it fails with the
// package to install (as every module's failure does) and the server goes on:
// no SIGBUS from a cut copy, no stall on a FIFO, no "not a git repository".
TEST(ServerBinary, ABrokenModuleFileFailsItsRequestsAndServingGoesOn) {
    namespace fs = std::filesystem;
    TempDir modules, work;
    const fs::path repo = init_repo(work.path() / "repo");
    commit_file(repo, "a.txt", "one\n");
    // The module folder is still empty here. The server starts all the same, since a module is
    // loaded only when a request first needs it.
    ServerProcess server({{}, {{"KESTROVA_MODULE_DIR", modules.path().string()}}, std::nullopt});
    HttpClient client(server.port());
    auto created = client.send(json_request("POST", "/api/projects", json{{"path", repo.string()}}.dump()));
    ASSERT_EQ(created.status, 201u) << created.body;
    const std::string git_routes = "/api/projects/" + json::parse(created.body)["id"].get<std::string>() + "/git/";

    // The intact modules are taken from the folder this test program uses; each case derives its
    // broken file from them.
    const fs::path built = platform::module_folder();
    const fs::path git_module = modules.path() / "kestrova-git.so";
    auto cases = broken_libraries();
    // This library is intact but stands under the wrong name: the archive module is copied to
    // where the git module is expected.
    cases.push_back({"another module", "is of another build", [](const fs::path& good, const fs::path& at) {
                         fs::copy_file(good.parent_path() / "kestrova-archive.so", at);
                     }});
    for (const auto& broken : cases) {
        SCOPED_TRACE(broken.name);
        // remove_all accepts a path that does not exist, as in the first round, and also removes a
        // folder if a case made one.
        fs::remove_all(git_module);
        broken.make(built / "kestrova-git.so", git_module);
        // One server handles all cases, so each new file must be judged afresh and an earlier
        // failure must not be repeated with its old reason.
        for (const char* route : {"diff-content?path=a.txt", "head-content?path=a.txt"}) {
            auto res = client.get(git_routes + route);
            EXPECT_EQ(res.status, 500u) << route << ": " << res.body;
            const auto error = json::parse(res.body, nullptr, false).value("error", "");
            // The message is checked in three pieces: the library and the module's path at the
            // start, the reason of this case inside, and the package at the end.
            EXPECT_TRUE(error.starts_with("the git library (libgit2) could not be loaded (" + git_module.string()))
                << error;
            EXPECT_NE(error.find(broken.reason), std::string::npos) << error;
            EXPECT_TRUE(error.ends_with("); install the Debian package libgit2-1.5")) << error;
        }
    }

    // A FIFO without a writer would block a plain open, so this shows that the curl module gets
    // the same file check as the git module.
    ASSERT_EQ(::mkfifo((modules.path() / "kestrova-curl.so").c_str(), 0600), 0);
    auto tested = client.send(json_request("POST", "/api/telegram/test-token", R"({"botToken":"1:x"})"));
    // Unlike the git routes, which answer 500, this route reports the failure inside a 200
    // response with ok set to false.
    ASSERT_EQ(tested.status, 200u) << tested.body;
    const auto result = json::parse(tested.body);
    EXPECT_EQ(result["ok"], false);
    EXPECT_NE(result.value("error", "").find("not a regular file); install the Debian package libcurl4"),
              std::string::npos)
        << tested.body;
    EXPECT_EQ(HttpClient(server.port()).get("/health").status, 200u);
    EXPECT_EQ(server.stop(SIGTERM), 0) << server.err().substr(0, 2000);
}

}  // namespace
}  // namespace kestrova::test
