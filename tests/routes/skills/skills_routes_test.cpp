// The skill routes over HTTP: the checks in their order, the answers' shapes.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "routes/skills/register.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace {

using namespace kestrova;
using namespace kestrova::test;
namespace fs = std::filesystem;

// Serves just the skill routes, with a new temporary folder, server and client for each test.
// Members are destroyed in reverse order of declaration, so the client goes first, then the
// server, and the folder they work on last.
class SkillsApi : public ::testing::Test {
protected:
    SkillsApi() {
        // Calling project() and home() here works because tmp_ is already built when the
        // constructor body runs.
        fs::create_directories(project());
        fs::create_directories(home());
        auto ctx = std::make_shared<routes::skills::SkillsContext>();
        // The resolver knows the single id "p1" and answers 404 for others. As a coroutine lambda
        // it keeps its capture in the closure, not in the coroutine frame, so the context must
        // outlive a running call. The id is taken by value and so lives in the frame.
        ctx->project_dir =
            [folder = project().string()](std::string id) -> Task<std::expected<std::string, http::Response>> {
            if (id == "p1") co_return folder;
            co_return std::unexpected(http::error(404, "Project not found"));
        };
        // Pointing the home folder into the temporary directory keeps the real user's skills out
        // of the results.
        ctx->home_dir = [home = home()] { return home; };
        http::Router router;
        routes::skills::add_skills_routes(router, ctx);
        // The router is moved from here, so routes have to be added before this line.
        server_ = std::make_unique<TestServer>(std::move(router).handler());
        client_ = std::make_unique<HttpClient>(server_->port());
    }
    fs::path project() const { return tmp_.path() / "proj"; }
    fs::path home() const { return tmp_.path() / "home"; }
    // The content type goes out with each request, GET included, and a call without a body sends
    // an empty string.
    HttpResponse send(std::string method, std::string target, std::string body = {}) {
        HttpRequest req{std::move(method), std::move(target), {{"Content-Type", "text/markdown"}}, std::move(body)};
        return client_->send(req);
    }
    // Parsing runs without exceptions, so a body that is not JSON gives a discarded value, which
    // is no object. Such a body comes back in angle brackets, which makes it visible in a failed
    // comparison.
    static std::string error_of(const HttpResponse& r) {
        auto j = nlohmann::json::parse(r.body, nullptr, false);
        return j.is_object() && j.contains("error") ? j["error"].get<std::string>() : "<" + r.body + ">";
    }

private:
    TempDir tmp_;
    std::unique_ptr<TestServer> server_;
    std::unique_ptr<HttpClient> client_;
};

TEST_F(SkillsApi, ListAnswersEveryKeyWithNullsForAbsentValues) {
    EXPECT_EQ(send("GET", "/api/projects/p1/skills").body, "[]");
    write_file(project() / ".claude/skills/plain/SKILL.md", "no front matter");
    write_file(home() / ".augment/skills/meta/SKILL.md", "---\nname: Meta\nmetadata:\n  author: ann\n---\n");
    auto r = send("GET", "/api/projects/p1/skills");
    ASSERT_EQ(r.status, 200u);
    EXPECT_EQ(r.header("content-type"), "application/json");
    // The text is compared whole, which fixes the key order and the explicit nulls. The slug is
    // the folder's name, and it also serves as the name when there is no front matter, as with
    // "plain".
    EXPECT_EQ(r.body,
              R"([{"name":"Meta","slug":"meta","description":"","source":"user","license":null,"compatibility":null,)"
              R"("metadata":{"author":"ann"},"allowedTools":null},)"
              R"({"name":"plain","slug":"plain","description":"","source":"workspace","license":null,)"
              R"("compatibility":null,"metadata":null,"allowedTools":null}])");
    EXPECT_EQ(send("GET", "/api/projects/nope/skills").status, 404u);
}

TEST_F(SkillsApi, ChecksComeInTheirRoutesOrder) {
    // Rows with two faults show which check runs first: for ".." with a bad source, GET and PUT
    // complain about the name but DELETE about the source. "C%3Ax" decodes to "C:x", and
    // "Workspace" fails because the source is case-sensitive.
    struct Case {
        const char* method;
        const char* target;
        unsigned status;
        const char* error;
    } cases[] = {
        {"GET", "/api/projects/p1/skill-content?name=..&source=bad", 400, "Invalid skill name"},
        {"PUT", "/api/projects/p1/skill-content?name=C%3Ax&source=bad", 400, "Invalid skill name"},
        {"DELETE", "/api/projects/p1/skill?name=..&source=bad", 400, "Invalid source, must be 'workspace' or 'user'"},
        {"GET", "/api/projects/p1/skill-content?name=ok&source=Workspace", 400,
         "Invalid source, must be 'workspace' or 'user'"},
        {"GET", "/api/projects/nope/skill-content?name=ok&source=user", 404, "Project not found"},
        {"DELETE", "/api/projects/nope/skill?name=ok&source=user", 404, "Project not found"},
        {"GET", "/api/projects/p1/skill-content?name=missing&source=workspace", 404, "Skill not found"},
    };
    for (const auto& c : cases) {
        auto r = send(c.method, c.target);
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(error_of(r), c.error) << c.target;
    }
    // Query errors are plain text and not a JSON object, so the body is compared directly. A
    // repeated field is an error; neither value wins.
    auto missing = send("GET", "/api/projects/p1/skill-content?source=user");
    EXPECT_EQ(missing.status, 400u);
    EXPECT_EQ(missing.body, "Failed to deserialize query string: missing field `name`");
    auto twice = send("GET", "/api/projects/p1/skill-content?name=a&name=b&source=user");
    EXPECT_EQ(twice.body, "Failed to deserialize query string: duplicate field `name`");
}

TEST_F(SkillsApi, WriteReadDeleteRoundTrip) {
    auto put = send("PUT", "/api/projects/p1/skill-content?name=review&source=workspace", "---\nname: R\n---\nbody");
    EXPECT_EQ(put.status, 200u);
    EXPECT_EQ(put.body, R"({"ok":true})");
    EXPECT_EQ(read_file(project() / ".claude/skills/review/SKILL.md"), "---\nname: R\n---\nbody");

    auto get = send("GET", "/api/projects/p1/skill-content?name=review&source=workspace");
    EXPECT_EQ(get.status, 200u);
    EXPECT_EQ(get.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(get.body, "---\nname: R\n---\nbody");

    // The literal is split because a hex escape takes in all hex digits that follow, and the "c"
    // would become part of it. The two valid bytes put the fault at index 2.
    auto bad = send("PUT", "/api/projects/p1/skill-content?name=x&source=workspace",
                    "ab\xFF"
                    "c");
    EXPECT_EQ(bad.status, 400u);
    EXPECT_EQ(bad.body, "Request body didn't contain valid UTF-8: invalid utf-8 sequence of 1 bytes from index 2");
    // E2 82 starts a three-byte sequence and the body ends before the third byte, so it is
    // reported as incomplete and not as invalid.
    auto cut = send("PUT", "/api/projects/p1/skill-content?name=x&source=workspace", "ab\xE2\x82");
    EXPECT_EQ(cut.body, "Request body didn't contain valid UTF-8: incomplete utf-8 byte sequence from index 2");
    // Both refused writes used the name "x"; the body is checked before a folder is made for it.
    EXPECT_FALSE(fs::exists(project() / ".claude/skills/x"));

    auto del = send("DELETE", "/api/projects/p1/skill?name=review&source=workspace");
    EXPECT_EQ(del.status, 204u);
    EXPECT_EQ(del.body, "");
    // Deleting takes the skill's whole folder, not just its SKILL.md.
    EXPECT_FALSE(fs::exists(project() / ".claude/skills/review"));
}

}  // namespace
