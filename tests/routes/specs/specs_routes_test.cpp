// The change-proposal routes over HTTP.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "routes/specs/register.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace {

using namespace kestrova;
using namespace kestrova::test;
namespace fs = std::filesystem;

// Serves just the spec routes, with the temporary folder itself as project "p1". The folder is
// declared before the server and client and so outlives them during teardown.
class SpecsApi : public ::testing::Test {
protected:
    SpecsApi() {
        auto ctx = std::make_shared<routes::specs::SpecsContext>();
        ctx->project_dir =
            [folder = project().string()](std::string id) -> Task<std::expected<std::string, http::Response>> {
            if (id == "p1") co_return folder;
            co_return std::unexpected(http::error(404, "Project not found"));
        };
        // A fixed date makes the archive folder's name predictable.
        ctx->utc_date = [] { return std::string("2025-03-07"); };
        http::Router router;
        routes::specs::add_specs_routes(router, ctx);
        server_ = std::make_unique<TestServer>(std::move(router).handler());
        client_ = std::make_unique<HttpClient>(server_->port());
    }
    fs::path project() const { return tmp_.path(); }
    void write(const std::string& rel, std::string_view text) { write_file(project() / rel, text); }
    // Without json the request has neither a body nor a content type; with it, json_request builds
    // the request.
    HttpResponse send(std::string method, std::string target, std::optional<std::string> json = std::nullopt) {
        if (json) return client_->send(json_request(std::move(method), std::move(target), std::move(*json)));
        HttpRequest req{std::move(method), std::move(target), {}, std::nullopt};
        return client_->send(req);
    }
    // Gives the message of a JSON error. Other bodies come back in angle brackets, so they cannot
    // pass for an expected message.
    static std::string error_of(const HttpResponse& r) {
        auto j = nlohmann::json::parse(r.body, nullptr, false);
        return j.is_object() && j.contains("error") ? j["error"].get<std::string>() : "<" + r.body + ">";
    }

private:
    TempDir tmp_;
    std::unique_ptr<TestServer> server_;
    std::unique_ptr<HttpClient> client_;
};

TEST_F(SpecsApi, ListAndLibraryAnswerTheirRecords) {
    // Nothing has been written yet: a project without an openspec folder gives empty results, not
    // an error.
    EXPECT_EQ(send("GET", "/api/projects/p1/specs").body, "[]");
    EXPECT_EQ(send("GET", "/api/projects/p1/specs/library").body, R"({"items":[],"total":0,"page":1,"per_page":25})");
    write("openspec/changes/add-login/tasks.md", "- [x] a\n- [ ] b\n");
    write("openspec/specs/auth/spec.md", "s");
    write("openspec/specs/user-auth/spec.md", "s");
    write("openspec/specs/billing/spec.md", "s");

    // The filter ignores case, so "LOGIN" finds add-login. Its counts come from tasks.md, with one
    // box of two ticked.
    auto list = nlohmann::json::parse(send("GET", "/api/projects/p1/specs?q=LOGIN").body);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["name"], "add-login");
    EXPECT_EQ(list[0]["status"], "active");
    EXPECT_EQ(list[0]["completed"], 1);
    EXPECT_EQ(list[0]["total"], 2);
    EXPECT_EQ(send("GET", "/api/projects/p1/specs?q=nothing").body, "[]");

    // "%2B1" decodes to "+1" and is read as page 1, while per_page=0 is raised to 1. The total
    // counts matches before paging: auth and user-auth make 2, though the page holds one item.
    auto page = nlohmann::json::parse(send("GET", "/api/projects/p1/specs/library?q=AUTH&page=%2B1&per_page=0").body);
    EXPECT_EQ(page["total"], 2);
    EXPECT_EQ(page["per_page"], 1);
    EXPECT_EQ(page["items"].size(), 1u);

    // 4294967296 is 2^32, one more than an unsigned 32-bit number can hold. An empty value is an
    // error too and does not fall back to the default.
    for (auto bad : {"page=abc", "page=-1", "page=", "per_page=4294967296", "q=a&q=b"}) {
        auto r = send("GET", std::string("/api/projects/p1/specs/library?") + bad);
        EXPECT_EQ(r.status, 400u) << bad;
        EXPECT_TRUE(r.body.starts_with("Failed to deserialize query string: ")) << bad << " " << r.body;
    }
    EXPECT_EQ(send("GET", "/api/projects/p1/specs?q=a&q=b").status, 400u);
    EXPECT_EQ(error_of(send("GET", "/api/projects/nope/specs")), "Project not found");
}

TEST_F(SpecsApi, ReadToggleAndArchiveAChange) {
    // The CRLF line ends are deliberate test data: reading must return them and toggling must keep
    // them.
    write("openspec/changes/add-login/tasks.md", "- [ ] a\r\n- [ ] b\r\n");
    auto read = send("GET", "/api/projects/p1/specs/add-login");
    ASSERT_EQ(read.status, 200u);
    // The markdown field joins the documents that exist, each under a heading; here that is just
    // the tasks. Absent documents are null and leave no heading behind.
    EXPECT_EQ(read.body, R"({"name":"add-login","markdown":"# Tasks\n\n- [ ] a\r\n- [ ] b\r\n","proposal":null,)"
                         R"("design":null,"tasks":"- [ ] a\r\n- [ ] b\r\n","specs":null})");
    // A name that decodes to a path with ".." gets the same answer as an unknown change.
    EXPECT_EQ(error_of(send("GET", "/api/projects/p1/specs/..%2Fx")), "Change not found");
    EXPECT_EQ(send("GET", "/api/projects/p1/specs/missing").status, 404u);

    // Task indexes start at 0, so index 1 ticks the second box, and the rest of the file stays
    // byte for byte the same.
    auto toggled = send("PATCH", "/api/projects/p1/specs/add-login/task", R"({"taskIndex":1,"checked":true})");
    EXPECT_EQ(toggled.status, 200u);
    EXPECT_EQ(toggled.body, R"({"ok":true})");
    EXPECT_EQ(read_file(project() / "openspec/changes/add-login/tasks.md"), "- [ ] a\r\n- [x] b\r\n");
    // With two tasks, 2 is the first index past the end. That is a 400, unlike the 404 for an
    // unknown project.
    auto past = send("PATCH", "/api/projects/p1/specs/add-login/task", R"({"taskIndex":2,"checked":true})");
    EXPECT_EQ(past.status, 400u);
    EXPECT_EQ(error_of(past), "Task index 2 not found");
    // The body is well-formed JSON but lacks "checked", which gives 422 and not 400.
    EXPECT_EQ(send("PATCH", "/api/projects/p1/specs/add-login/task", R"({"taskIndex":0})").status, 422u);
    EXPECT_EQ(send("PATCH", "/api/projects/nope/specs/add-login/task", R"({"taskIndex":0,"checked":true})").status,
              404u);

    auto archived = send("POST", "/api/projects/p1/specs/add-login/archive");
    EXPECT_EQ(archived.status, 200u);
    EXPECT_TRUE(fs::exists(project() / "openspec/changes/archive/2025-03-07-add-login/tasks.md"));
    // This relies on the archiving just before it: the change has left its old place, so a second
    // attempt finds nothing to move.
    auto again = send("POST", "/api/projects/p1/specs/add-login/archive");
    EXPECT_EQ(again.status, 400u);
    EXPECT_EQ(error_of(again), "Change not found or already archived");
    // An archived change stays in the list and differs by its status.
    EXPECT_EQ(nlohmann::json::parse(send("GET", "/api/projects/p1/specs").body)[0]["status"], "archived");
}

}  // namespace
