#include "port_forward/target.hpp"

#include <gtest/gtest.h>

namespace kestrova::port_forward {
namespace {

// The text must be digits after at most one plus sign, with a value from 1 to 65535. Leading zeros
// are allowed, so "03000" gives 3000, while "65536" must be refused and not wrap round to 0 in 16
// bits.
TEST(PortText, AcceptsDecimalPortsOnly) {
    const std::vector<std::pair<std::string_view, std::optional<std::uint16_t>>> cases = {
        {"3000", 3000}, {"03000", 3000}, {"+3000", 3000}, {"65535", 65535},    {"1", 1},
        {"0", {}},      {"65536", {}},   {"-1", {}},      {"abc", {}},         {"", {}},
        {"+", {}},      {"++1", {}},     {"30 00", {}},   {"99999999999", {}}, {"3000x", {}},
    };
    for (const auto& [text, port] : cases) EXPECT_EQ(parse_port(text), port) << text;
}

TEST(RouteTarget, PortPathAndRawQuery) {
    struct Case {
        std::string_view request;
        std::string url;
    };
    // The port is rewritten as a plain number, but what follows is kept byte for byte: "%20" stays
    // encoded, ".." is not resolved and a lone "?" survives. Without a path a "/" is put in, so
    // "/fw/3000?a=/b" becomes "/?a=/b"; the slash inside the query does not start a path.
    const std::vector<Case> cases = {
        {"/fw/3000", "http://127.0.0.1:3000/"},
        {"/fw/03000/app", "http://127.0.0.1:3000/app"},
        {"/fw/+3000/app", "http://127.0.0.1:3000/app"},
        {"/fw/3000/a%20b?x=1&y", "http://127.0.0.1:3000/a%20b?x=1&y"},
        {"/fw/3000/page?", "http://127.0.0.1:3000/page?"},
        {"/fw/3000?a=/b", "http://127.0.0.1:3000/?a=/b"},
        {"/fw/3000/x/y/../z", "http://127.0.0.1:3000/x/y/../z"},
    };
    for (const auto& c : cases) {
        auto target = route_target(c.request);
        ASSERT_TRUE(target) << c.request;
        EXPECT_EQ(target->http_url(), c.url) << c.request;
    }
    EXPECT_EQ(route_target("/fw/5173/ws?a=1")->ws_url(), "ws://127.0.0.1:5173/ws?a=1");

    // An empty port segment, as in "/fw//app" and "/fw/?x", counts as a bad port. The group after
    // this one does not begin with "/fw/" at all and gets the other error.
    for (auto bad : {"/fw/0/app", "/fw/65536/app", "/fw/-1/app", "/fw/abc/app", "/fw//app", "/fw/?x"})
        EXPECT_EQ(route_target(bad).error(), TargetError::invalid_port) << bad;
    for (auto bad : {"/api/fw/3000", "/fw", "fw/3000", "/?/fw/3000"})
        EXPECT_EQ(route_target(bad).error(), TargetError::invalid_path) << bad;
}

// Only a page this server forwarded, at its own origin under /fw/<port>, leads
// the fallback.
TEST(RefererTarget, APageOfThisOriginUnderFwNamesThePort) {
    struct Case {
        std::string_view referer;
        std::optional<std::uint16_t> port;
    };
    // The referer's host and port must equal the given host as a whole, ignoring case:
    // "localhost:3100.evil.example" shares the beginning and is still refused, as is "localhost"
    // without its port. Both http and https pass. The last row has a good port and fails for its
    // non-ASCII bytes.
    const std::vector<Case> cases = {
        {"http://localhost:3100/fw/5173/src/", 5173},
        {"http://localhost:3100/fw/5173", 5173},
        {"http://localhost:3100/fw/5173?tab=1", 5173},
        {"http://LOCALHOST:3100/fw/5173/", 5173},
        {"https://localhost:3100/fw/5173/", 5173},
        {"http://localhost:3100/?next=/fw/8080", {}},
        {"http://localhost:3100/app/fw/8080/", {}},
        {"http://evil.example/fw/5173/", {}},
        {"http://localhost:3101/fw/5173/", {}},
        {"http://localhost/fw/5173/", {}},
        {"http://localhost:3100.evil.example/fw/5173/", {}},
        {"ftp://localhost:3100/fw/5173/", {}},
        {"localhost:3100/fw/5173/", {}},
        {"http://localhost:3100", {}},
        {"http://localhost:3100/fw/abc/", {}},
        {"http://localhost:3100/fw/", {}},
        {"http://localhost:3100/fw/0/", {}},
        {"http://localhost:3100/fw/70000/", {}},
        {"http://localhost:3100/app/", {}},
        {"http://localhost:3100/fw/5173/\xc3\xa9", {}},
    };
    for (const auto& c : cases) {
        auto target = referer_target(c.referer, "localhost:3100", "/node_modules/.vite/deps/react.js?v=1");
        ASSERT_EQ(target.has_value(), c.port.has_value()) << c.referer;
        // The assertion above has shown that target and port are both set or both empty, so past
        // this line *c.port may be read.
        if (!target) continue;
        EXPECT_EQ(target->port, *c.port);
        EXPECT_EQ(target->http_url(),
                  "http://127.0.0.1:" + std::to_string(*c.port) + "/node_modules/.vite/deps/react.js?v=1");
    }
    // The request path is kept whole, "/fw/..." included.
    EXPECT_EQ(referer_target("http://h/fw/5173/", "h", "/fw/3000/")->http_url(), "http://127.0.0.1:5173/fw/3000/");
}

TEST(Headers, UpgradeHopByHopAndTheSessionCookie) {
    for (auto yes : {"websocket", "WebSocket", "WEBSOCKET"}) EXPECT_TRUE(asks_websocket(yes)) << yes;
    // The value must be that one token and nothing else; a list, a leading space or a trailing
    // control byte makes it an ordinary request.
    for (auto no : {"websocket, h2c", " websocket", "h2c", "", "websocket\x01"}) EXPECT_FALSE(asks_websocket(no)) << no;

    for (auto name : {"connection", "keep-alive", "proxy-authenticate", "proxy-authorization", "te", "trailers",
                      "transfer-encoding", "upgrade"}) {
        EXPECT_TRUE(is_hop_by_hop(name)) << name;
        EXPECT_TRUE(dropped_from_request(name)) << name;
    }
    // The request filter is wider than the hop-by-hop list: host is dropped without being
    // hop-by-hop.
    EXPECT_TRUE(dropped_from_request("host"));
    EXPECT_FALSE(is_hop_by_hop("host"));
    for (auto name : {"cookie", "origin", "referer", "set-cookie", "content-length", "location"})
        EXPECT_FALSE(dropped_from_request(name)) << name;

    // The cookie name is compared whole after blanks are trimmed, so " kestrova_session = x " goes
    // and "kestrova_session_other" stays. When no cookie remains the result is nullopt, which
    // differs from an empty header value.
    EXPECT_EQ(without_session_cookie("a=1; kestrova_session=secret; b=2"), "a=1; b=2");
    EXPECT_EQ(without_session_cookie("kestrova_session=secret"), std::nullopt);
    EXPECT_EQ(without_session_cookie(" kestrova_session = x ;theme=dark"), "theme=dark");
    EXPECT_EQ(without_session_cookie("kestrova_session_other=1"), "kestrova_session_other=1");

    // HEAD has no body even with status 200; for GET it is the status that decides, with 1xx, 204
    // and 304 going without.
    EXPECT_FALSE(answer_has_body("HEAD", 200));
    for (unsigned status : {100u, 103u, 204u, 304u}) EXPECT_FALSE(answer_has_body("GET", status)) << status;
    for (unsigned status : {200u, 404u, 500u}) EXPECT_TRUE(answer_has_body("GET", status)) << status;
}

}  // namespace
}  // namespace kestrova::port_forward
