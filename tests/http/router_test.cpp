/*
 * Exercises routing without a socket: call builds a Request from a method and a target and runs it
 * through the Handler that a finished Router yields. The handlers made by answer return a fixed
 * word and the captured parameters, so a body tells which route matched and what was decoded.
 * sample_app builds a shared table wrapped in cors, while the tests of layers, registration
 * mistakes and the table listing build their own routers. Routes, layers and the fallback are
 * registered before handler() is called, since that call consumes the router.
 */
#include <gtest/gtest.h>

#include "http/router.hpp"
#include "support/test_server.hpp"

namespace kestrova::http {
namespace {

Handler answer(std::string text_body) {
    return [text_body](Request& req) -> Task<Response> {
        std::string out = text_body;
        // Parameters follow in the order req.params yields them, so /fw/5173/x answers "forward
        // port=5173 rest=x".
        for (const auto& [k, v] : req.params) out += " " + k + "=" + v;
        co_return text(200, out);
    };
}

Response call(const Handler& h, std::string method, std::string target) {
    auto req = Request::make(std::move(method), std::move(target));
    return test::run_handler(h, req);
}

Handler sample_app() {
    Router r;
    r.route("/health").get(answer("health"));
    r.route("/api/projects").get(answer("list")).post(answer("create"));
    r.route("/api/projects/reorder").patch(answer("reorder"));
    r.route("/api/projects/{id}").patch(answer("update")).del(answer("delete"));
    r.route("/api/projects/{id}/files").get(answer("files"));
    r.route("/a/{x}/c").get(answer("param-c"));
    r.route("/a/b/d").get(answer("literal-d"));
    r.route("/fw/{port}/{*rest}").any(answer("forward"));
    r.fallback(answer("fallback"));
    // Checked before the router is moved from: a refused route would otherwise surface only as an
    // odd mismatch in some test.
    EXPECT_TRUE(r.errors().empty());
    return cors(std::move(r).handler());
}

TEST(Router, MatchesLiteralsBeforeParametersAndDecodesParameters) {
    auto app = sample_app();
    struct Case {
        std::string method, target, body;
        unsigned status;
    };
    // For /a/b/c the literal b is tried first, but it leads only to d, so matching returns to {x}
    // and binds x=b. The query after ? takes no part in matching, and {*rest} keeps its inner
    // slashes.
    const Case cases[] = {
        {"GET", "/health", "health", 200},
        {"PATCH", "/api/projects/reorder", "reorder", 200},
        {"PATCH", "/api/projects/p1", "update id=p1", 200},
        {"DELETE", "/api/projects/a%20b", "delete id=a b", 200},
        {"GET", "/api/projects/p1/files?x=1", "files id=p1", 200},
        {"GET", "/a/b/c", "param-c x=b", 200},  // backtracks from the literal branch
        {"GET", "/a/b/d", "literal-d", 200},
        {"GET", "/fw/5173/src/main.js", "forward port=5173 rest=src/main.js", 200},
        {"POST", "/fw/5173/x", "forward port=5173 rest=x", 200},
        {"GET", "/health/", "fallback", 200},  // a trailing slash makes another path
        {"GET", "/api/does-not-exist", "fallback", 200},
        {"DELETE", "/nowhere", "fallback", 200},
        {"GET", "/fw/5173/", "fallback", 200},
        {"GET", "/api/projects//files", "fallback", 200},  // parameters are never empty
    };
    for (const auto& c : cases) {
        auto res = call(app, c.method, c.target);
        EXPECT_EQ(res.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(res.body_text(), c.body) << c.method << " " << c.target;
    }
}

TEST(Router, WrongMethodAnswers405WithAllowAndNeverFallsBackToParameterRoute) {
    auto app = sample_app();
    // The {id} route has a DELETE handler, but the literal reorder settles the path first and its
    // methods alone count, so the answer is 405 and not "delete id=reorder".
    auto res = call(app, "DELETE", "/api/projects/reorder");
    EXPECT_EQ(res.status, 405u);
    EXPECT_EQ(res.headers.get("allow"), "PATCH");
    res = call(app, "DELETE", "/health");
    EXPECT_EQ(res.status, 405u);
    // HEAD is listed although only GET was registered, because GET serves it too.
    EXPECT_EQ(res.headers.get("allow"), "GET,HEAD");
    res = call(app, "PUT", "/api/projects");
    EXPECT_EQ(res.headers.get("allow"), "GET,HEAD,POST");
}

TEST(Router, HeadUsesGetAndOptionsIsAnsweredByCors) {
    auto app = sample_app();
    EXPECT_EQ(call(app, "HEAD", "/health").body_text(), "health");
    // Two of these paths have no route and one belongs to a route that takes any method; the empty
    // body shows that cors answered before any handler or the fallback could.
    for (auto target : {"/health", "/api/settings", "/fw/5173/index.html", "/anything"}) {
        auto res = call(app, "OPTIONS", target);
        EXPECT_EQ(res.status, 200u);
        EXPECT_EQ(res.body_text(), "");
        EXPECT_EQ(res.headers.get("vary"), "origin, access-control-request-method, access-control-request-headers");
    }
    auto res = call(app, "GET", "/health");
    EXPECT_EQ(res.headers.get("vary"), "origin, access-control-request-method, access-control-request-headers");
    // The request names no origin, so none is allowed in the answer, yet Vary is sent all the
    // same.
    EXPECT_FALSE(res.headers.get("access-control-allow-origin"));
}

TEST(Router, LayersWrapRegisteredRoutesIncludingMethodNotAllowed) {
    Router r;
    r.route("/open").get(answer("open"));
    Router guarded;
    guarded.route("/api/settings").get(answer("settings"));
    // This layer answers without calling the handler it wraps, so a 401 proves it ran; "settings"
    // or a 405 would prove it was bypassed.
    guarded.layer_routes([](Request&, const Handler&) -> Task<Response> { co_return error(401, "Unauthorized"); });
    r.merge(std::move(guarded));
    r.fallback(answer("fallback"));
    auto app = std::move(r).handler();
    EXPECT_EQ(call(app, "GET", "/open").status, 200u);
    EXPECT_EQ(call(app, "GET", "/api/settings").status, 401u);
    EXPECT_EQ(call(app, "DELETE", "/api/settings").status, 401u);       // 401 comes before 405
    EXPECT_EQ(call(app, "GET", "/api/other").body_text(), "fallback");  // unmatched paths never meet the layer
}

TEST(Router, ReportsRegistrationMistakes) {
    Router r;
    r.route("/x").get(answer("a"));
    r.route("/x").get(answer("b"));
    r.route("/p/{a}").get(answer("a"));
    r.route("/p/{b}/q").get(answer("b"));
    r.route("/bad/{*rest}/more").get(answer("c"));
    r.route("no-slash").get(answer("d"));
    // Four of the six registrations are mistakes: a second GET on /x, {b} where {a} already
    // stands, a catch-all that is not last, and a pattern without a leading slash. They are
    // collected rather than thrown, in the order they were made.
    ASSERT_EQ(r.errors().size(), 4u);
    EXPECT_NE(r.errors()[0].find("GET /x"), std::string::npos);
}

// The table is what documents the API: each method once, in registration
// order, with the body limit it was registered with.
TEST(Router, TableListsEveryRegisteredMethodWithItsBodyLimit) {
    Router r;
    r.route("/api/projects").get(answer("list")).post(answer("create"), RouteOptions{BodyLimit::of(4096)});
    r.route("/upload").post(answer("upload"), RouteOptions{BodyLimit::none()});
    r.route("/api/projects").del(answer("delete"));
    r.route("/api/projects").get(answer("refused"));  // a mistake: not listed twice
    Router other;
    other.route("/fw/{port}/{*rest}").any(answer("forward"));
    r.merge(std::move(other));

    std::vector<std::string> rows;
    for (const auto& e : r.table()) {
        // The absent limit is ruled out first because the other branches dereference it.
        std::string limit = !e.body_limit             ? "default"
                            : e.body_limit->unlimited ? "none"
                                                      : std::to_string(e.body_limit->bytes);
        rows.push_back(e.method + " " + e.pattern + " " + limit);
    }
    // Rows are grouped by pattern, so DELETE on /api/projects precedes POST /upload although it
    // was registered later. A route for any method is listed as *, and merged routes come last.
    EXPECT_EQ(rows, (std::vector<std::string>{"GET /api/projects default", "POST /api/projects 4096",
                                              "DELETE /api/projects default", "POST /upload none",
                                              "* /fw/{port}/{*rest} default"}));
}

TEST(Router, RejectsParametersThatAreNotUtf8) {
    auto app = sample_app();
    // The byte FF cannot occur in UTF-8, so the request is refused before the update handler sees
    // the parameter.
    auto res = call(app, "PATCH", "/api/projects/%FF");
    EXPECT_EQ(res.status, 400u);
}

TEST(PercentDecode, DecodesAndValidates) {
    EXPECT_EQ(percent_decode("a%2Fb"), "a/b");
    EXPECT_EQ(percent_decode("a+b", true), "a b");
    EXPECT_EQ(percent_decode("a+b"), "a+b");
    // An escape that is cut short or not hexadecimal is kept as written, whereas a well-formed
    // escape that yields invalid UTF-8 makes the whole decode fail.
    EXPECT_EQ(percent_decode("100%"), "100%");
    EXPECT_EQ(percent_decode("%zz"), "%zz");
    EXPECT_EQ(percent_decode("%C3%A9"), "\xC3\xA9");
    // C3 opens a two-byte sequence, and its second byte is missing.
    EXPECT_FALSE(percent_decode("%C3"));
    EXPECT_FALSE(percent_decode("%ED%A0%80"));  // a surrogate
    EXPECT_FALSE(percent_decode("%C0%AF"));     // an overlong form
}

}  // namespace
}  // namespace kestrova::http
