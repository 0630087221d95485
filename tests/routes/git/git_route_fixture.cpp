/*
 * Sets up the repository, settings and in-process server that the git route tests share, and wraps
 * requests to the one project. The repository must exist before the settings name its path, and
 * the server is built last from those settings.
 */
#include "git_route_fixture.hpp"

#include "settings/app_settings.hpp"

namespace kestrova::test {

namespace fs = std::filesystem;

GitRouteTest::GitRouteTest() {
    repo_ = init_repo(tmp_.path() / "repo");
    commit_file(repo_, "a.txt", "one\ntwo\n", "first");
    settings::AppSettings document = settings::default_settings();
    settings::SettingsProject project;
    project.id = "p1";
    project.name = "p1";
    project.path = repo_.string();
    document.projects.push_back(project);
    app_.emplace(TestApp::Options{.document = std::move(document)});
}

HttpResponse GitRouteTest::get(const std::string& route_and_query) {
    return app_->client().get("/api/projects/p1/git/" + route_and_query);
}

HttpResponse GitRouteTest::post(const std::string& route_and_query, const std::string& body) {
    return app_->client().send(json_request("POST", "/api/projects/p1/git/" + route_and_query, body));
}

// A wrong status is reported without stopping the test. Parsing does not throw either: a body that
// is not JSON gives a discarded value, so the caller's own checks fail next.
Json GitRouteTest::json_of(const HttpResponse& res, unsigned status) {
    EXPECT_EQ(res.status, status) << res.body;
    return Json::parse(res.body, nullptr, false);
}

void GitRouteTest::write(const std::string& name, std::string_view content) {
    const fs::path file = repo_ / name;
    fs::create_directories(file.parent_path());
    write_file(file, content);
}

std::string GitRouteTest::read(const std::string& name) const { return read_file(repo_ / name); }

std::string url_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned bytes keep the shift within 0 to 15, so a byte such as e9 becomes %E9 instead of
    // indexing before the table. Slashes stay as they are.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '/' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace kestrova::test
