/*
 * Serves the git routes from a bare router, without the application around it, and gives the tests
 * helpers for requests and for commits with fixed dates. The constructor fills the shared context
 * first, registers the routes on it, then starts the server and a client on its port. Tests may
 * change the context later to redirect the project lookup.
 */
#include "history_fixture.hpp"

#include "git/error.hpp"
#include "http/response.hpp"
#include "http/router.hpp"
#include "routes/git/register.hpp"

namespace kestrova::routes::git::test {

namespace fs = std::filesystem;

HistoryRoutes::HistoryRoutes() {
    repo_ = kestrova::test::init_repo(tmp_ / "repo");
    ctx_->project_dir = [this](std::string id) -> Task<std::expected<std::string, http::Response>> {
        if (id != "p1") co_return std::unexpected(http::error(404, "Project not found"));
        co_return repo_.string();
    };
    ctx_->write_locks = locks_;
    ctx_->cache = std::make_shared<log::GitLogCache>();
    http::Router router;
    add_git_routes(router, ctx_);
    // The router is moved from here, so routes have to be registered before this line.
    server_ = std::make_unique<kestrova::test::TestServer>(std::move(router).handler());
    client_ = std::make_unique<kestrova::test::HttpClient>(server_->port());
}

HistoryRoutes::~HistoryRoutes() {
    // The client goes before the server whose port it uses. Both go before the remaining members
    // are destroyed, since the project lookup still reads repo_ through this object.
    client_.reset();
    server_.reset();
}

kestrova::test::HttpResponse HistoryRoutes::get(const std::string& target) { return client_->get(target); }

kestrova::test::HttpResponse HistoryRoutes::post(const std::string& target, const std::string& body) {
    return client_->send(kestrova::test::json_request("POST", target, body));
}

Json HistoryRoutes::get_json(const std::string& target) {
    auto res = get(target);
    EXPECT_EQ(res.status, 200u) << target << ": " << res.body;
    return Json::parse(res.body, nullptr, false);
}

Json HistoryRoutes::post_json(const std::string& target, const std::string& body) {
    auto res = post(target, body);
    EXPECT_EQ(res.status, 200u) << target << ": " << res.body;
    return Json::parse(res.body, nullptr, false);
}

std::string HistoryRoutes::git_at(const fs::path& repo, int minute, const std::vector<std::string>& args) {
    // Minutes count from 10:00, so 5 gives 10:05 and 75 gives 11:15. Values from 0 to 839 stay
    // within the day.
    const std::string date = "2024-01-01T" + std::to_string(10 + minute / 60) + ":" + (minute % 60 < 10 ? "0" : "") +
                             std::to_string(minute % 60) + ":00+00:00";
    // Git keeps author and committer dates apart, so both are set. The two objects are named so
    // that they live until the command has run.
    kestrova::test::ScopedEnv author("GIT_AUTHOR_DATE", date);
    kestrova::test::ScopedEnv committer("GIT_COMMITTER_DATE", date);
    return kestrova::test::git(repo, args);
}

void HistoryRoutes::commit_at(const fs::path& repo, int minute, const std::string& name, const std::string& content,
                              const std::string& message) {
    kestrova::test::write_file(repo / name, content);
    // The "--" keeps a file name that starts with a hyphen from being read as an option.
    kestrova::test::git(repo, {"add", "--", name});
    git_at(repo, minute, {"commit", "-q", "-m", message});
}

std::string HistoryRoutes::head(const fs::path& repo, const std::string& rev) {
    auto out = kestrova::test::git(repo, {"rev-parse", rev});
    // Only the first line is kept, without its line break, so the hash can go straight into a
    // query.
    return out.substr(0, out.find('\n'));
}

}  // namespace kestrova::routes::git::test
