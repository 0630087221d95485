/*
 * Drives the client-tool routes end to end: a local server hands out a tar archive, an install
 * request starts a job that fetches and unpacks it, and the test follows that job over a WebSocket
 * to its last state. The fixture has to work in order, because each step needs the one before:
 * archive, archive server, catalog with the port and SHA-256, then the routes. The install routes
 * and the job routes share one job registry, so the job id from an install answer can be opened on
 * the jobs endpoint.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/run_captured.hpp"
#include "routes/db/client_tools_routes.hpp"
#include "routes/db/jobs_routes.hpp"
#include "support/http_client.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "support/ws_client.hpp"

namespace kestrova::routes::db {
namespace {

namespace fs = std::filesystem;
namespace tools = kestrova::db::client_tools;
using nlohmann::json;
using namespace std::chrono_literals;

// sha256sum prints the 64 hex digits first and the file name after them, so the first 64
// characters are the digest. A run that gives no result yields an empty string instead of
// throwing.
std::string sha256_of(const fs::path& file) {
    platform::ProcessSpec spec;
    spec.program = "sha256sum";
    spec.args = {file.string()};
    auto ran = platform::run_captured_blocking(std::move(spec), 60s, 4096);
    return ran ? ran->stdout_text.substr(0, 64) : "";
}

// The client-tool routes over a catalog whose archives a local server hands out.
class ClientToolRoutes : public testing::Test {
protected:
    // dir is declared before config_home, so the temporary path exists when the environment
    // variable is set from it. Installs then land under this directory and not in the user's own
    // configuration.
    ClientToolRoutes() : config_home("XDG_CONFIG_HOME", (dir / "config").string()) {
        fs::create_directories(dir / "pkg" / "bin");
        test::write_file(dir / "pkg" / "bin" / "mongodump", "#!/bin/sh\n");
        platform::ProcessSpec tar;
        tar.program = "tar";
        // With -C the archive's entries start at "pkg", which is what makes the catalog's program
        // path "pkg/bin/mongodump" match.
        tar.args = {"-czf", (dir / "tools.tgz").string(), "-C", dir.path().string(), "pkg"};
        EXPECT_TRUE(platform::run_captured_blocking(std::move(tar), 60s, 4096));
        archive = test::read_file(dir / "tools.tgz");
        archives = std::make_unique<test::TestServer>([this](http::Request& req) -> Task<http::Response> {
            if (req.path != "/tools.tgz") co_return http::text(404, "no");
            http::Response answer;
            answer.body = archive;
            co_return answer;
        });

        auto ctx = std::make_shared<DbClientToolsContext>();
        ctx->jobs = std::make_shared<kestrova::db::jobs::JobRegistry>();
        ctx->install.allow_plain_http = true;
        // This directory is never created here, so a mongodump already on the machine is not found
        // there and resolvedPath can be expected to be null.
        ctx->tools.search_path = (dir / "empty").string();
        ctx->tools.postgres_bin_dir.clear();
        const std::string url = "http://127.0.0.1:" + std::to_string(archives->port()) + "/tools.tgz";
        const std::string digest = sha256_of(dir / "tools.tgz");
        // url and digest are captured by value because the catalog function is called after this
        // constructor has returned. The inner lambda may capture by reference, since it is used
        // only during the call.
        ctx->catalog = [url, digest] {
            auto version = [&](std::string number, tools::ToolPlatform platform) {
                return tools::CliToolVersion{tools::CliTool::mongo_tools, std::move(number),      platform, url, digest,
                                             "pkg/bin/mongodump",         tools::ArchiveKind::tgz};
            };
            return std::vector<tools::CliToolEntry>{
                {tools::CliTool::mongo_tools,
                 "MongoDB Database Tools",
                 "Apache 2.0",
                 {version("1.0", tools::current_platform()), version("2.0", tools::ToolPlatform::windows_x64),
                  version("3.0", tools::current_platform())}},
            };
        };
        auto jobs_ctx = std::make_shared<DbJobsContext>();
        jobs_ctx->jobs = ctx->jobs;
        http::Router r;
        add_db_client_tools_routes(r, ctx);
        add_db_job_routes(r, jobs_ctx);
        server = std::make_unique<test::TestServer>(std::move(r).handler());
    }

    test::HttpResponse install(const std::string& body) {
        return test::HttpClient(server->port()).send(test::json_request("POST", "/api/db/cli-tools/install", body));
    }

    // Members are destroyed in reverse order: both servers stop before the archive text they
    // serve, the environment override and the directory go away.
    test::TempDir dir;
    test::ScopedEnv config_home;
    std::string archive;
    std::unique_ptr<test::TestServer> archives;
    std::unique_ptr<test::TestServer> server;
};

TEST_F(ClientToolRoutes, AnInstallJobEndsWithTheInstalledProgram) {
    auto listed = json::parse(test::HttpClient(server->port()).get("/api/db/cli-tools").body);
    ASSERT_EQ(listed["tools"].size(), 1u);
    EXPECT_TRUE(listed["tools"][0]["resolvedPath"].is_null());
    EXPECT_EQ(listed["tools"][0]["versions"].size(), 3u);

    // No version is named, so the route chooses. 1.0 and 3.0 both fit this platform and 3.0 is
    // expected; it is the last listed as well as the highest.
    auto started = install(R"({"tool":"mongo-tools"})");
    ASSERT_EQ(started.status, 202u) << started.body;
    auto id = json::parse(started.body)["jobId"].get<std::string>();
    test::WsClient ws(server->port(), "/api/db/jobs/" + id + "/ws");
    // The loop overwrites this with each frame until read gives none, so the checks below see only
    // the job's final state.
    json last;
    while (auto frame = ws.read(60s)) last = json::parse(*frame);
    EXPECT_EQ(last["kind"], "install-tool");
    EXPECT_EQ(last["status"], "succeeded") << last.dump();
    EXPECT_EQ(last["message"], "installing MongoTools 3.0");
    EXPECT_EQ(last["progress"], 1.0);
    EXPECT_TRUE(last["connectionId"].is_null());
    // The cache directory is named from tool and version, and the archive's own layout is kept
    // beneath it.
    const auto installed = dir.path() / "config" / "kestrova" / "cli-cache" / "mongo-tools-3.0" / "pkg/bin/mongodump";
    EXPECT_EQ(last["outputPath"], installed.string());
    EXPECT_TRUE(fs::is_regular_file(installed));
}

TEST_F(ClientToolRoutes, VersionsMustBeInTheCatalogForThisPlatform) {
    struct Case {
        std::string body;
        unsigned status;
        std::string error;
    } cases[] = {
        {R"({"tool":"mongo-tools","version":"2.0"})", 404, "requested version not in catalog"},
        {R"({"tool":"mongo-tools","version":""})", 404, "requested version not in catalog"},
        {R"({"tool":"postgres-client"})", 404, "no version available for current platform"},
        {R"({"tool":"mongo-tools","version":"1.0"})", 202, ""},
    };
    // 2.0 is in the catalog but for Windows, and gets the same answer as a version that does not
    // exist. An empty version counts as a requested one, not as absent. A tool with no entry at
    // all gets the other message.
    for (const auto& c : cases) {
        auto r = install(c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        if (!c.error.empty()) {
            EXPECT_EQ(json::parse(r.body)["error"], c.error) << c.body;
        }
    }
}

}  // namespace
}  // namespace kestrova::routes::db
