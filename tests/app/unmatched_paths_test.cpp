// Requests no route matches: API paths are refused as not found, any other
// path gets the web client, and a request from a forwarded page goes to its port.

#include <gtest/gtest.h>

#include <string>

#include "support/test_app.hpp"
#include "support/test_server.hpp"

namespace kestrova::test {
namespace {

TEST(UnmatchedPaths, ApiPathsAnswerNotFoundAndOtherPathsTheWebClient) {
    TestApp app;
    struct Case {
        const char* method;
        const char* target;
        unsigned status;
        const char* body;
    };
    // The slash after "api" decides: "/api/" alone is already an API path, while "/apis" is not. A
    // slash too many, as in "/api/settings/", matches no route either. The method makes no
    // difference, so even a POST outside the API gets the web client.
    const Case cases[] = {
        {"POST", "/api/typo", 404, R"({"error":"Not found"})"},
        {"GET", "/api/typo?x=1", 404, R"({"error":"Not found"})"},
        {"DELETE", "/api/settings/extra", 404, R"({"error":"Not found"})"},
        {"PUT", "/api/", 404, R"({"error":"Not found"})"},
        {"GET", "/api/settings/", 404, R"({"error":"Not found"})"},
        {"GET", "/some/client/route", 200, "web client"},
        {"GET", "/apis", 200, "web client"},
        {"POST", "/settings", 200, "web client"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        auto answer = app.client().send(HttpRequest{c.method, c.target, {}, std::string("{}")});
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, c.body);
        // API callers expect JSON even for an error, so the type is checked along with the body.
        if (c.status == 404) {
            EXPECT_EQ(answer.header("content-type"), "application/json");
        }
    }
}

TEST(UnmatchedPaths, AnApiPathAskedFromAForwardedPageIsForwarded) {
    // Answers with the path it was asked for, prefixed by "local ", so its reply cannot be
    // mistaken for the app's own.
    TestServer service(
        [](http::Request& req) -> Task<http::Response> { co_return http::text(200, "local " + req.path); });
    TestApp app;
    // The requested path carries no port. Only this referer, which names the app's own address and
    // the service's port after /fw/, tells where the request belongs.
    const auto page = "http://127.0.0.1:" + std::to_string(app.port()) + "/fw/" + std::to_string(service.port()) + "/";
    auto answer = app.client().get("/api/typo", {{"referer", page}});
    EXPECT_EQ(answer.status, 200u);
    // The service sees the path unchanged, without a /fw/ prefix, and the app's own 404 for this
    // path does not apply.
    EXPECT_EQ(answer.body, "local /api/typo");
}

}  // namespace
}  // namespace kestrova::test
