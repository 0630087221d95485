/*
 * Runs the forwarding under /fw/ against real loopback services and checks both what reaches the
 * service and what comes back. One service answers with the request it received, so an assertion
 * on the answer's body is an assertion on the forwarded request; the other gives fixed answers
 * whose headers are awkward to relay. The route tests start the service first, because its port
 * goes into the path or referer sent to the app. The last test leaves out the app and calls the
 * forwarding function with a context of its own.
 */
#include "routes/proxy/proxy_routes.hpp"

#include <gtest/gtest.h>

#include "http/body.hpp"
#include "support/io_threads.hpp"
#include "support/loopback_port.hpp"
#include "support/test_app.hpp"
#include "support/test_server.hpp"
#include "ws_peers.hpp"

namespace kestrova::test {
namespace {

// What the local service saw: method and target, then its headers.
Task<http::Response> echo(http::Request& req) {
    auto body = co_await http::read_body(req);
    std::string seen = req.method + " " + req.target + "\n";
    for (const auto& f : req.headers.fields()) seen += f.name + ": " + f.value + "\n";
    // Each header line ends in a newline, so the extra one leaves a blank line before the body. A
    // body that could not be read shows up as an empty one.
    seen += "\n" + (body ? *body : std::string());
    auto answer = http::text(200, std::move(seen));
    // Two fields of one name show whether repeated headers survive separately; keep-alive concerns
    // a single connection and must not be passed on.
    answer.headers.add("set-cookie", "a=1");
    answer.headers.add("set-cookie", "b=2");
    answer.headers.add("keep-alive", "timeout=5");
    co_return answer;
}

http::Handler local_service() {
    http::Router r;
    r.fallback(echo);
    return std::move(r).handler();
}

// Answers that carry a length without a body, and cookies of every kind.
http::Handler answering_service() {
    http::Router r;
    r.route("/sized").get(
        [](http::Request&) -> Task<http::Response> { co_return http::text(200, std::string(1234, 'x')); });
    r.route("/unchanged").get([](http::Request&) -> Task<http::Response> {
        auto answer = http::empty(304);
        // A 304 has no body to take a length from, so the length is set by hand.
        answer.headers.set("content-length", "1234");
        co_return answer;
    });
    r.route("/cookies").get([](http::Request&) -> Task<http::Response> {
        auto answer = http::text(200, "cookies");
        // Three of these name the session cookie: one sets it, one clears it with Max-Age=0, and
        // one hides it behind a space before the equals sign. The last merely starts with the same
        // name, so a prefix match would wrongly drop it.
        for (auto cookie : {"kestrova_session=forged; Path=/", "theme=dark; Path=/",
                            "kestrova_session=; Path=/api; Domain=127.0.0.1; Max-Age=0", "kestrova_session =x",
                            "kestrova_session_other=1"})
            answer.headers.add("set-cookie", cookie);
        co_return answer;
    });
    return std::move(r).handler();
}

// The newlines on both sides demand a whole line, so a value with extra text does not pass. The
// request line, having no newline before it, cannot match.
bool has_line(const std::string& text, const std::string& line) {
    return text.find("\n" + line + "\n") != std::string::npos;
}

TEST(ProxyRoutes, ForwardsPathQueryAndEndToEndHeadersOnly) {
    TestServer service(local_service());
    TestApp app;
    const auto port = std::to_string(service.port());
    auto answer = app.client().send(HttpRequest{"POST",
                                                "/fw/" + port + "/a%20b?x=1&y",
                                                {{"cookie", "theme=dark; kestrova_session=token; z=1"},
                                                 {"origin", "http://127.0.0.1:" + std::to_string(app.port())},
                                                 {"te", "trailers"},
                                                 {"accept-language", "fr"}},
                                                "body!"});
    ASSERT_EQ(answer.status, 200u) << answer.body;
    EXPECT_TRUE(answer.body.starts_with("POST /a%20b?x=1&y\n")) << answer.body;
    // The session cookie is cut from the middle, and its neighbours keep their order and a single
    // separator.
    EXPECT_TRUE(has_line(answer.body, "cookie: theme=dark; z=1")) << answer.body;
    EXPECT_EQ(answer.body.find("kestrova_session"), std::string::npos);
    // Host names the service's port, while origin on the next line still names the app's.
    EXPECT_TRUE(has_line(answer.body, "Host: 127.0.0.1:" + port)) << answer.body;
    EXPECT_TRUE(has_line(answer.body, "origin: http://127.0.0.1:" + std::to_string(app.port())));
    EXPECT_TRUE(has_line(answer.body, "accept-language: fr")) << answer.body;
    // The leading newline ties the search to the start of a line, so a header whose name only ends
    // in "te" is not mistaken for it.
    EXPECT_EQ(answer.body.find("\nte:"), std::string::npos);
    EXPECT_TRUE(answer.body.ends_with("\n\nbody!"));

    std::vector<std::string> cookies;
    for (const auto& [name, value] : answer.headers)
        if (name == "set-cookie") cookies.push_back(value);
    EXPECT_EQ(cookies, (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_FALSE(answer.header("keep-alive"));

    // With nothing after the port, the service is asked for "/".
    auto bare = app.client().get("/fw/" + port);
    EXPECT_TRUE(bare.body.starts_with("GET /\n")) << bare.body;
    // A plus sign and a leading zero still parse: "+08080" would mean port 8080. The bare "?" must
    // survive although the query is empty.
    auto empty_query = app.client().get("/fw/+0" + port + "/page?");
    EXPECT_TRUE(empty_query.body.starts_with("GET /page?\n")) << empty_query.body;
}

TEST(ProxyRoutes, OwnErrorsArePlainText) {
    TestApp app;
    const auto closed = std::to_string(free_loopback_port());
    struct Case {
        std::string target;
        unsigned status;
        std::string body;
    };
    // 0 and 65536 lie just outside the valid range of 1 to 65535. The last target has no path, so
    // the URL in its message ends in "/".
    const std::vector<Case> cases = {
        {"/fw/0/app", 400, "Invalid port number"},
        {"/fw/65536/app", 400, "Invalid port number"},
        {"/fw/abc", 400, "Invalid port number"},
        {"/fw/" + closed, 502,
         "localhost target is not reachable: error sending request for url (http://127.0.0.1:" + closed + "/)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto answer = app.client().get(c.target);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.header("content-type"), "text/plain; charset=utf-8");
        EXPECT_EQ(answer.body, c.body);
    }
}

TEST(ProxyRoutes, AnswersWithoutABodyKeepTheTargetsLength) {
    TestServer service(answering_service());
    TestApp app;
    const auto fw = "/fw/" + std::to_string(service.port());
    // The relayed length must be the target's 1234, not the 0 that counting the missing body would
    // give.
    auto head = app.client().send(HttpRequest{"HEAD", fw + "/sized", {}, std::nullopt});
    EXPECT_EQ(head.status, 200u);
    EXPECT_EQ(head.header("content-length"), "1234");
    auto unchanged = app.client().get(fw + "/unchanged");
    EXPECT_EQ(unchanged.status, 304u);
    EXPECT_EQ(unchanged.header("content-length"), "1234");
    auto whole = app.client().get(fw + "/sized");
    EXPECT_EQ(whole.header("content-length"), "1234");
    EXPECT_EQ(whole.body.size(), 1234u);
}

TEST(ProxyRoutes, AForwardedAnswerCannotSetOrClearTheSessionCookie) {
    TestServer service(answering_service());
    TestApp app;
    auto answer = app.client().get("/fw/" + std::to_string(service.port()) + "/cookies");
    ASSERT_EQ(answer.status, 200u);
    std::vector<std::string> cookies;
    for (const auto& [name, value] : answer.headers)
        if (name == "set-cookie") cookies.push_back(value);
    EXPECT_EQ(cookies, (std::vector<std::string>{"theme=dark; Path=/", "kestrova_session_other=1"}));
}

TEST(ProxyRoutes, RequestsFromAForwardedPageFollowItsPort) {
    TestServer service(local_service());
    TestApp app;
    // Has no trailing slash, so each request below can add its own ending: a path, a query or a
    // lone slash.
    const auto page = "http://127.0.0.1:" + std::to_string(app.port()) + "/fw/" + std::to_string(service.port());
    auto asset = app.client().get("/node_modules/.vite/deps/react.js?v=1", {{"referer", page + "/src/"}});
    EXPECT_TRUE(asset.body.starts_with("GET /node_modules/.vite/deps/react.js?v=1\n")) << asset.body;
    // The referer's port wins over the one in the path: the request goes to the service with
    // /fw/3000/ intact, not to port 3000.
    auto nested = app.client().get("/fw/3000/", {{"referer", page + "?tab=1"}});
    EXPECT_TRUE(nested.body.starts_with("GET /fw/3000/\n")) << nested.body;

    // Three referers that yield no port: none at all, "abc" in the port's place (the text is cut
    // just after "/fw/"), and nothing after "/fw/".
    for (std::string referer :
         {std::string(), page.substr(0, page.rfind('/') + 1) + "abc/", std::string("http://h/fw/")}) {
        auto web = app.client().get(
            "/src/main.js", referer.empty() ? std::vector<std::pair<std::string, std::string>>{}
                                            : std::vector<std::pair<std::string, std::string>>{{"referer", referer}});
        EXPECT_EQ(web.body, "web client") << referer;
    }
    // The app's own route comes before the referer; an echo from the service would hold no bootId.
    auto health = app.client().get("/health", {{"referer", page + "/"}});
    EXPECT_NE(health.body.find("bootId"), std::string::npos) << health.body;
}

TEST(ProxyRoutes, WithAnAccessKeyForwardingNeedsTheSession) {
    TestServer service(local_service());
    TestApp::Options options;
    options.document.accessKeyHash = "hash";
    options.document.sessionSecret = "secret";
    TestApp app(std::move(options));
    const auto page = "http://127.0.0.1:" + std::to_string(app.port()) + "/fw/" + std::to_string(service.port()) + "/";
    EXPECT_EQ(app.client().get("/fw/" + std::to_string(service.port()) + "/x").status, 401u);
    // The same path is refused with the referer and served without it, so the referer is no way
    // round the session check.
    EXPECT_EQ(app.client().get("/src/main.js", {{"referer", page}}).status, 401u);
    EXPECT_EQ(app.client().get("/src/main.js").body, "web client");
}

TEST(ProxyRoutes, WebSocketUpgradesNeedThisSitesOriginAndTheSession) {
    WsService service;
    const HeaderList upgrade = {{"connection", "Upgrade"},
                                {"upgrade", "websocket"},
                                {"sec-websocket-version", "13"},
                                {"sec-websocket-key", "dGhlIHNhbXBsZSBub25jZQ=="}};
    const auto target = "/fw/" + std::to_string(service.port()) + "/ws";
    {
        TestApp app;
        // A copy, so that the headers reused for the keyed app stay without an origin.
        auto foreign = upgrade;
        foreign.emplace_back("origin", "http://evil.example");
        EXPECT_EQ(app.client().get(target, foreign).status, 403u);
        // The refusal comes before the service is contacted.
        EXPECT_TRUE(service.requests().empty());
        auto browser = WsPeer::connect(app.port(), target,
                                       {{"origin", "http://127.0.0.1:" + std::to_string(app.port())}});
        EXPECT_NE(service.connection(0), nullptr);
    }
    TestApp::Options options;
    options.document.accessKeyHash = "hash";
    options.document.sessionSecret = "secret";
    TestApp keyed(std::move(options));
    EXPECT_EQ(keyed.client().get(target, upgrade).status, 401u);
    // The service outlives both apps, so the one request counted is the browser's accepted
    // upgrade.
    EXPECT_EQ(service.requests().size(), 1u);
}

TEST(ProxyHttp, ABodyOverTheLimitIsNeverSent) {
    routes::proxy::ProxyContext ctx;
    ctx.body_limit = 10;
    auto answer = run_task([&]() -> Task<http::Response> {
        auto req = http::Request::make("POST", "/fw/1/x", std::string(11, 'x'));
        co_return co_await routes::proxy::forward(ctx, req);
    });
    EXPECT_EQ(answer.status, 400u);
    EXPECT_EQ(answer.body_text(), "Failed to read request body: length limit exceeded");
    // Ten bytes exactly pass the limit, so forwarding goes on to a port with no listener; the 502
    // shows that the bound is inclusive.
    auto exact = run_task([&]() -> Task<http::Response> {
        auto req = http::Request::make("POST", "/fw/" + std::to_string(free_loopback_port()) + "/x",
                                       std::string(10, 'x'));
        co_return co_await routes::proxy::forward(ctx, req);
    });
    EXPECT_EQ(exact.status, 502u) << exact.body_text();
}

}  // namespace
}  // namespace kestrova::test
