/*
 * Drives the git routes over HTTP. The fixture starts two servers: the application itself, with
 * the test repository registered as project p1, and a small one whose single route answers with
 * the folder that git would run in. The first test follows a watch stream through an edit; the
 * second checks how the submodule query picks or refuses a folder.
 */
#include <gtest/gtest.h>

#include "routes/git/route_steps.hpp"
#include "routes/project_folder.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"
#include "support/sse.hpp"
#include "support/test_app.hpp"
#include "support/test_server.hpp"
#include "watch_fixture.hpp"

namespace kestrova::git_watcher::test {
namespace {

namespace fs = std::filesystem;
using kestrova::test::git;
using kestrova::test::HttpClient;
using kestrova::test::write_file;

// The server's own route table over a settings document with the project
// "p1" (the test repository), polling every second.
class GitRoutes : public WatchTest {
protected:
    // The application has to exist before the second server, because extra_routes reads its
    // settings.
    GitRoutes() {
        settings::AppSettings document = settings::default_settings();
        settings::SettingsProject project;
        project.id = "p1";
        project.name = "p1";
        project.path = repo_.string();
        document.projects.push_back(project);
        document.gitPollIntervalSecs = 0;
        app_.emplace(kestrova::test::TestApp::Options{
            .document = std::move(document), .prepare = [this](AppState& state) { state.git_watchers = registry_; }});
        dirs_ = std::make_unique<kestrova::test::TestServer>(extra_routes().handler(), 2);
    }
    // Stops the application before the folder server; left to the members, destruction would run
    // the other way round, as dirs_ is declared last.
    ~GitRoutes() override {
        app_.reset();
        dirs_.reset();
    }

    // The folder a git route of project `id` would work in, as text or as the refusal.
    http::Router extra_routes() {
        http::Router router;
        // Shared ownership keeps the context alive in the route's handler after this function
        // returns.
        auto ctx = std::make_shared<routes::git::GitContext>();
        ctx->project_dir = [settings = app_->state().settings](std::string id) {
            return routes::project_folder_or_answer(settings, std::move(id));
        };
        router.route("/api/projects/{id}/dir").get([ctx](http::Request& req) -> Task<http::Response> {
            // A refusal already is a complete response and is passed on with its own status and
            // body.
            auto dirs = co_await routes::git::submodule_dirs(*ctx, req);
            if (!dirs) co_return std::move(dirs.error());
            co_return http::text(200, dirs->repo.string());
        });
        return router;
    }
    kestrova::test::HttpResponse dir_of(const std::string& target) { return HttpClient(dirs_->port()).get(target); }

    std::optional<kestrova::test::TestApp> app_;
    std::unique_ptr<kestrova::test::TestServer> dirs_;
};

TEST_F(GitRoutes, TheWatchRouteFindsProjectsThroughTheSettings) {
    auto missing = HttpClient(app_->port()).get("/api/projects/nope/git/watch");
    EXPECT_EQ(missing.status, 404u);
    EXPECT_EQ(missing.body, R"({"error":"Project not found"})");

    kestrova::test::SseReader reader(app_->port(), "/api/projects/p1/git/watch");
    // Waiting for the opening status first means the edit happens while the stream is running and
    // has to show up as a later event.
    auto first = wait_type(reader, "status");
    ASSERT_TRUE(first);
    write_file(repo_ / "a.txt", "edited\n");
    auto edited = reader.wait_for(
        [](const kestrova::test::SseMessage& m) {
        const Json event = event_of(m);
        return is_type(event, "status") && event["data"]["unstaged"].size() == 1;
        },
        *first);
    EXPECT_TRUE(edited) << "the work tree is polled";
}

TEST_F(GitRoutes, TheSubmoduleQuerySelectsTheFolderGitRunsIn) {
    const fs::path lib = kestrova::test::init_repo(tmp_.path() / "lib");
    kestrova::test::commit_file(lib, "lib.txt", "lib\n");
    // The file transport is allowed just for this command, as git blocks it for submodules by
    // default.
    git(repo_, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.string(), "libs/a"});
    // libs/b is only written into .gitmodules and never cloned, which makes it registered but not
    // initialized.
    write_file(repo_ / ".gitmodules",
               kestrova::test::read_file(repo_ / ".gitmodules") + "[submodule \"b\"]\n\tpath = libs/b\n");

    EXPECT_EQ(dir_of("/api/projects/p1/dir").body, repo_.string());
    EXPECT_EQ(dir_of("/api/projects/p1/dir?submodule=libs%2Fa").body, (repo_ / "libs/a").string());
    struct Case {
        std::string query;
        unsigned status;
        std::string body;
    };
    // The path's form is judged before its registration: `libs/../a` is called invalid, while the
    // well-formed `libs/c` is merely not registered.
    const std::vector<Case> refused = {
        {"submodule=libs/../a", 400, R"({"error":"Invalid submodule path"})"},
        {"submodule=/etc", 400, R"({"error":"Invalid submodule path"})"},
        {"submodule=libs/c", 400, R"({"error":"Not a registered submodule"})"},
        {"submodule=libs/b", 400, R"({"error":"Submodule is not initialized"})"},
        {"submodule=libs/a&submodule=libs/b", 400, "Failed to deserialize query string: duplicate field `submodule`"},
    };
    for (const auto& c : refused) {
        auto res = dir_of("/api/projects/p1/dir?" + c.query);
        EXPECT_EQ(res.status, c.status) << c.query;
        EXPECT_EQ(res.body, c.body) << c.query;
    }
    // The work tree of libs/a is still there; without .gitmodules it is refused all the same.
    fs::remove(repo_ / ".gitmodules");
    EXPECT_EQ(dir_of("/api/projects/p1/dir?submodule=libs/a").body, R"({"error":"No .gitmodules file found"})");
    EXPECT_EQ(dir_of("/api/projects/p2/dir?submodule=libs/a").status, 404u);
}

}  // namespace
}  // namespace kestrova::git_watcher::test
