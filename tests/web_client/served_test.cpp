/*
 * Sends requests to the built-in web client through a real server and HTTP client. All of them use
 * one client in turn, so a wrong length or stray body bytes after HEAD would upset the answers
 * that follow. Expected digests and sizes come from the embedded table, so the test holds when the
 * web files change.
 */
#include <gtest/gtest.h>

#include "support/http_client.hpp"
#include "support/test_server.hpp"
#include "web_client/web_client.hpp"

namespace kestrova::web_client {
namespace {

const EmbeddedAsset& asset(std::string_view route) {
    for (const auto& a : embedded_assets())
        if (a.route == route) return a;
    // Throwing names the missing route and avoids returning a reference to nothing.
    throw std::runtime_error("no asset " + std::string(route));
}

// The built-in client over a real connection: HEAD carries the length of the
// full answer and no body, and the connection stays usable after it.
TEST(ServedWebClient, HeadThenGetOnOneConnection) {
    test::TestServer server(handler());
    test::HttpClient client(server.port());

    auto head = client.send({"HEAD", "/sw.js", {}, std::nullopt});
    EXPECT_EQ(head.status, 200u);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.header("cache-control"), "no-cache, no-store, must-revalidate");
    EXPECT_EQ(head.header("etag"), std::string(asset("/sw.js").digest));
    auto get = client.get("/sw.js");
    EXPECT_EQ(head.header("content-length"), std::to_string(get.body.size()));

    auto page = client.get("/some/client/route", {{"accept-encoding", "gzip, deflate, br"}});
    EXPECT_EQ(page.status, 200u);
    EXPECT_EQ(page.header("content-type"), "text/html");
    EXPECT_EQ(page.header("content-encoding"), "br");
    // The length is that of the stored brotli bytes, so they were sent without being packed again.
    EXPECT_EQ(page.header("content-length"), std::to_string(asset("/index.html").stored.size()));

    auto again = client.get("/index.html", {{"if-none-match", std::string(asset("/index.html").digest)}});
    EXPECT_EQ(again.status, 304u);
    EXPECT_EQ(again.body, "");
}

}  // namespace
}  // namespace kestrova::web_client
