/*
 * Starts the full application over a settings document with one project and sends it a few history
 * requests. Unlike a test that registers the routes by itself, this covers the wiring: project
 * lookup through the settings, and requests reaching the right handler by method and path.
 */
#include <gtest/gtest.h>

#include "settings/app_settings.hpp"
#include "support/git_repo.hpp"
#include "support/test_app.hpp"

namespace kestrova::routes::git::test {
namespace {

// The server's own table reaches the history routes with the settings' projects.
TEST(HistoryApp, TheRoutesFindProjectsThroughTheSettings) {
    kestrova::test::TempDir tmp;
    const auto repo = kestrova::test::init_repo(tmp / "repo");
    kestrova::test::commit_file(repo, "a.txt", "a\n", "first");
    settings::AppSettings document = settings::default_settings();
    settings::SettingsProject project;
    project.id = "p1";
    project.name = "p1";
    project.path = repo.string();
    document.projects.push_back(project);
    // The document is moved into the app, so the project has to be added before this point.
    kestrova::test::TestApp app(kestrova::test::TestApp::Options{.document = std::move(document)});
    auto client = app.client();

    EXPECT_EQ(client.get("/api/projects/nope/git/log-graph").body, R"({"error":"Project not found"})");
    auto count = client.get("/api/projects/p1/git/log-graph/count");
    EXPECT_EQ(count.body, R"({"count":1})");
    auto pull = client.send({"POST", "/api/projects/p1/git/pull", {}, std::nullopt});
    EXPECT_EQ(pull.status, 200u) << "a pull without a body reaches its handler";
    // The path exists but not for PUT, which gives 405 instead of 404.
    EXPECT_EQ(client.send({"PUT", "/api/projects/p1/git/remotes", {}, std::nullopt}).status, 405u);
}

}  // namespace
}  // namespace kestrova::routes::git::test
