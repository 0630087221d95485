/*
 * Checks which folder the reveal route hands to the file manager and which paths it refuses. The
 * fixture builds a project, a folder beside it and a symlink leading from one to the other, plus a
 * script that notes its arguments. The first test mounts the handler on a small server whose
 * context names that script; the second sends its requests to the full application and looks at
 * status and body.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "http/router.hpp"
#include "routes/projects/project_records.hpp"
#include "routes/projects/projects.hpp"
#include "support/eventually.hpp"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

class Reveal : public ::testing::Test {
protected:
    // The script writes to a temporary name and then renames it, so opened() cannot read a
    // half-written file.
    void SetUp() override {
        fs::create_directories(work_ / "proj/src");
        fs::create_directories(work_ / "outside");
        test::write_file(work_ / "proj/src/a.txt", "x");
        fs::create_directory_symlink(work_ / "outside", work_ / "proj/escape");
        // The opener stands in for xdg-open: it writes what it was given.
        test::write_file(work_ / "opener",
                         "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args.tmp\" && mv \"$0.args.tmp\" \"$0.args\"\n");
        ::chmod((work_ / "opener").c_str(), 0755);
    }

    // What the opener was handed, once it has run.
    std::string opened() {
        // The script adds ".args" to its own path, which gives this name.
        fs::path args = work_ / "opener.args";
        // The script is a separate process and may finish after the answer has arrived.
        eventually([&] { return fs::exists(args); });
        std::string text = read_file(args);
        // Removing the file makes the next call wait for a new run instead of reading this one
        // again.
        fs::remove(args);
        return text;
    }

    // Must stay ahead of app_, whose initializer builds the project's path from it.
    TempDir work_;
    TestApp app_{{.document = [this] {
        auto doc = settings::default_settings();
        doc.projects = {project_record("p", (work_ / "proj").string())};
        return doc;
    }()}};
};

TEST_F(Reveal, ShowsTheProjectOrTheFolderOfAnItemInIt) {
    auto ctx = std::make_shared<routes::projects::ProjectsContext>();
    // Sharing the application's settings lets the handler find project p.
    ctx->settings = app_.state().settings;
    ctx->opener = (work_ / "opener").string();
    http::Router router;
    router.route("/api/projects/{id}/reveal").post([ctx](http::Request& req) {
        return routes::projects::reveal_in_file_manager(*ctx, req);
    });
    TestServer server(std::move(router).handler());
    HttpClient client(server.port());
    // With a path parameter the opener receives a resolved path, so the expectation is resolved
    // too; without one it receives the stored path as it is.
    std::string project = fs::canonical(work_ / "proj").string();

    auto plain = client.send(HttpRequest{"POST", "/api/projects/p/reveal", {}, std::nullopt});
    EXPECT_EQ(plain.status, 204u);
    EXPECT_EQ(opened(), (work_ / "proj").string() + "\n");

    EXPECT_EQ(client.send(HttpRequest{"POST", "/api/projects/p/reveal?path=src%2Fa.txt", {}, std::nullopt}).status,
              204u);
    EXPECT_EQ(opened(), project + "/src\n");

    auto absolute = "/api/projects/p/reveal?path=" + url_encode(project + "/src");
    EXPECT_EQ(client.send(HttpRequest{"POST", absolute, {}, std::nullopt}).status, 204u);
    EXPECT_EQ(opened(), project + "/src\n");
}

TEST_F(Reveal, RefusesWhatLiesOutsideTheProject) {
    struct Case {
        std::string target;
        unsigned status;
        std::string body;
    };
    // The "escape" entry lies inside the project by name, but its symlink leads outside, so the
    // check has to follow links. In "src%00x" the NUL byte must not shorten the path to the
    // existing src.
    std::vector<Case> cases = {
        {"/api/projects/nope/reveal", 404, R"({"error":"Project not found"})"},
        {"/api/projects/p/reveal?path=..", 403, R"({"error":"Path outside project"})"},
        {"/api/projects/p/reveal?path=..%2Foutside", 403, R"({"error":"Path outside project"})"},
        {"/api/projects/p/reveal?path=" + url_encode((work_ / "outside").string()), 403,
         R"({"error":"Path outside project"})"},
        {"/api/projects/p/reveal?path=escape", 403, R"({"error":"Path outside project"})"},
        {"/api/projects/p/reveal?path=missing", 400, R"j({"error":"No such file or directory (os error 2)"})j"},
        {"/api/projects/p/reveal?path=src%00x", 400, R"j({"error":"No such file or directory (os error 2)"})j"},
    };
    auto client = app_.client();
    for (const auto& c : cases) {
        auto res = client.send(HttpRequest{"POST", c.target, {}, std::nullopt});
        EXPECT_EQ(res.status, c.status) << c.target;
        EXPECT_EQ(res.body, c.body) << c.target;
    }
}

}  // namespace
}  // namespace kestrova::test
