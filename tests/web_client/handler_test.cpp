/*
 * Tests the web client's request handler without a network, on a small hand-made asset table.
 * Strings are compressed at startup into the forms the build would store, and the fixture's get
 * runs one request through the handler on its own io_context and returns the response. The tests
 * cover the fallback to the index page, methods, choice of encoding, cache headers and
 * revalidation by digest. The last test brings its own table, with a stream that cannot be
 * decoded.
 */
#include "web_client/web_client.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "web_client/gunzip.hpp"

namespace kestrova::web_client {
namespace {

std::string brotli(std::string_view in) {
    // The bound brotli gives for this input size, plus a little spare room, lets one call always
    // finish.
    std::string out(BrotliEncoderMaxCompressedSize(in.size()) + 16, '\0');
    std::size_t size = out.size();
    // Quality 11 is brotli's highest, and 22 means a window of about 4 MiB. size goes in as the
    // room and comes out as the length written.
    BrotliEncoderCompress(11, 22, BROTLI_MODE_TEXT, in.size(), reinterpret_cast<const uint8_t*>(in.data()), &size,
                          reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

// As the build makes the gzip forms of the embedded table.
std::string gzip(std::string_view in) {
    z_stream zs{};
    // As for unpacking, 15 + 16 asks for the largest window and a gzip wrapper instead of a zlib
    // one.
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // deflateBound needs the stream set up first, as the bound depends on its settings. With that
    // much room a single Z_FINISH call must reach the end.
    std::string out(deflateBound(&zs, in.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

using test::gunzip;

const std::string index_html = "<!doctype html><title>t</title>" + std::string(200, ' ') + "<p>index</p>";
const std::string script_js = "console.log('hello');" + std::string(300, '/');
const std::string worker_js = "self.addEventListener('fetch', () => {});" + std::string(100, ' ');
const std::string icon_png = "\x89PNG not really";
// Globals in one source file are set up from top to bottom, so the plain strings must stand above
// their compressed forms, and both above the table.
const std::string index_br = brotli(index_html), script_br = brotli(script_js), worker_br = brotli(worker_js);
const std::string index_gz = gzip(index_html), script_gz = gzip(script_js), worker_gz = gzip(worker_js);
// Made-up digests of the right length. They match no content, so an etag equal to one of them must
// have been taken from the table and not computed.
const std::string index_digest(64, 'a'), script_digest(64, 'b'), worker_digest(64, 'c'), icon_digest(64, 'd');

// Routes are in ascending order, as in the built table. The icon gives no gzip form, since it is
// not stored compressed.
const EmbeddedAsset asset_table[] = {
    {"/assets/app-12345678.js", "", script_digest, "text/javascript", script_br, true, script_gz},
    {"/icons/icon-192x192.png", "", icon_digest, "image/png", icon_png, false},
    {"/index.html", "", index_digest, "text/html", index_br, true, index_gz},
    {"/sw.js", "", worker_digest, "text/javascript", worker_br, true, worker_gz},
};

class WebClientTest : public ::testing::Test {
protected:
    http::Response get(std::string method, std::string target,
                       std::vector<std::pair<std::string, std::string>> headers = {}) {
        // The request and res are locals used by the coroutine; that works because io.run()
        // returns only when the coroutine has finished.
        auto req = http::Request::make(std::move(method), std::move(target));
        for (auto& [k, v] : headers) req.headers.add(k, v);
        asio::io_context io;
        std::optional<http::Response> res;
        asio::co_spawn(io, serve(req), [&](std::exception_ptr e, http::Response r) {
            // Thrown out of io.run(), so an error in the handler fails the test instead of leaving
            // res empty.
            if (e) std::rethrow_exception(e);
            res = std::move(r);
        });
        io.run();
        return std::move(*res);
    }
    Task<http::Response> serve(http::Request& req) { co_return co_await handler_(req); }

    static std::string header(const http::Response& r, std::string_view name) {
        // Makes a missing header comparable as text, and different from one that is present but
        // empty.
        return std::string(r.headers.get(name).value_or("<none>"));
    }

    http::Handler handler_ = handler(asset_table);
};

TEST_F(WebClientTest, IndexOnRootAndOnItsRoute) {
    for (const std::string path : {"/", "/index.html"}) {
        SCOPED_TRACE(path);
        auto r = get("GET", path);
        EXPECT_EQ(r.status, 200u);
        EXPECT_EQ(r.body_text(), index_html);
        // The body must be of the static kind even here, where no encoding was asked for and the
        // stored brotli had to be unpacked.
        EXPECT_TRUE(std::holds_alternative<http::StaticBody>(r.body));
        EXPECT_EQ(header(r, "content-type"), "text/html");
        EXPECT_EQ(header(r, "cache-control"), "max-age=300, private");
        EXPECT_EQ(header(r, "etag"), index_digest);
        EXPECT_EQ(header(r, "content-encoding"), "<none>");
    }
}

TEST_F(WebClientTest, UnknownPathsAnswerIndexWhateverTheMethod) {
    // No 404 exists here: a path outside the table gets the page, even with DELETE. A missing file
    // under /assets/ also gets the page's five minutes of caching, not the year of a real asset.
    for (const std::string method : {"GET", "POST", "DELETE", "PUT"}) {
        for (const std::string path : {"/projects/42", "/api/nothing-here", "/assets/missing.js"}) {
            SCOPED_TRACE(method + " " + path);
            auto r = get(method, path);
            EXPECT_EQ(r.status, 200u);
            EXPECT_EQ(r.body_text(), index_html);
            EXPECT_EQ(header(r, "cache-control"), "max-age=300, private");
        }
    }
}

TEST_F(WebClientTest, OtherMethodsOnAssetRoutesAreNotAllowed) {
    // Unlike an unknown path, a route in the table does check the method.
    auto r = get("POST", "/assets/app-12345678.js");
    EXPECT_EQ(r.status, 405u);
    EXPECT_EQ(header(r, "allow"), "GET,HEAD");
}

TEST_F(WebClientTest, HeadAnswersLikeGet) {
    auto head = get("HEAD", "/assets/app-12345678.js", {{"accept-encoding", "br"}});
    auto full = get("GET", "/assets/app-12345678.js", {{"accept-encoding", "br"}});
    EXPECT_EQ(head.status, 200u);
    EXPECT_EQ(head.headers.fields().size(), full.headers.fields().size());
    // At this level HEAD still has the whole body, so that the length can be taken from it.
    EXPECT_EQ(head.body_text().size(), full.body_text().size());  // the server leaves the bytes out
}

TEST_F(WebClientTest, EncodingFollowsAcceptEncoding) {
    struct Case {
        std::optional<std::string> accept;
        std::string encoding;
    };
    // Brotli is chosen if accepted at all, then gzip, then plain. A weight of zero in any
    // spelling, such as "0.000" or "0.", rules an encoding out. "*" counts as accepting brotli,
    // blanks are dropped so " b r " means "br", and names in capitals do not match. A control
    // character spoils the header, which then counts for nothing.
    const std::vector<Case> cases = {
        {"gzip, deflate, br", "br"},
        {"gzip", "gzip"},
        {"br;q=0, gzip", "gzip"},
        {"br;q=0.000,gzip;q=0.", "<none>"},
        {"br;q=0.1", "br"},
        {"gzip;q=1.0, br;q=0.5", "br"},  // weights are not compared
        {"*", "br"},
        {"BR, GZIP", "<none>"},
        {" b r ", "br"},
        {"identity", "<none>"},
        {std::nullopt, "<none>"},
        {"br\x01", "<none>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.accept.value_or("(absent)"));
        std::vector<std::pair<std::string, std::string>> headers;
        // The header is left out entirely for the absent case, which is not the same as sending it
        // empty.
        if (c.accept) headers.emplace_back("accept-encoding", *c.accept);
        auto r = get("GET", "/assets/app-12345678.js", headers);
        EXPECT_EQ(r.status, 200u);
        EXPECT_EQ(header(r, "content-encoding"), c.encoding);
        EXPECT_EQ(header(r, "cache-control"), "max-age=31536000, immutable");
        std::string decoded = c.encoding == "gzip" ? gunzip(r.body_text()) : std::string(r.body_text());
        // The brotli answer is compared with the stored bytes without decoding, which shows they
        // are passed on unchanged.
        EXPECT_EQ(decoded, c.encoding == "br" ? script_br : script_js);
    }
}

TEST_F(WebClientTest, ImagesAreNeverEncoded) {
    auto r = get("GET", "/icons/icon-192x192.png", {{"accept-encoding", "gzip, br"}});
    EXPECT_EQ(header(r, "content-encoding"), "<none>");
    EXPECT_EQ(header(r, "content-type"), "image/png");
    // The long caching is not limited to /assets/: the icon gets it as well.
    EXPECT_EQ(header(r, "cache-control"), "max-age=31536000, immutable");
    EXPECT_EQ(r.body_text(), icon_png);
}

TEST_F(WebClientTest, OnlyTheBareDigestRevalidates) {
    auto r = get("GET", "/assets/app-12345678.js", {{"if-none-match", script_digest}});
    EXPECT_EQ(r.status, 304u);
    EXPECT_EQ(r.body_text(), "");
    EXPECT_EQ(header(r, "etag"), script_digest);
    // A 304 still repeats the type, etag and cache headers of the full answer.
    EXPECT_EQ(header(r, "content-type"), "text/javascript");
    EXPECT_EQ(header(r, "cache-control"), "max-age=31536000, immutable");

    // The header must equal the digest exactly. Quotes, a weak mark, a list and "*" are normal
    // forms in HTTP, but here each gets the full answer. The etag is sent without quotes too, so a
    // client that echoes it will match.
    for (const std::string& tag :
         std::vector<std::string>{"\"" + script_digest + "\"", "W/" + script_digest, script_digest + ", x", "*"}) {
        SCOPED_TRACE(tag);
        auto full = get("GET", "/assets/app-12345678.js", {{"if-none-match", tag}});
        EXPECT_EQ(full.status, 200u);
        EXPECT_EQ(full.body_text(), script_js);
    }
}

TEST_F(WebClientTest, ServiceWorkerIsNeverCached) {
    EXPECT_EQ(header(get("GET", "/sw.js"), "cache-control"), "no-cache, no-store, must-revalidate");
    // The query is no part of the route lookup, so the worker's own rule still applies.
    EXPECT_EQ(header(get("GET", "/sw.js?v=2"), "cache-control"), "no-cache, no-store, must-revalidate");
    auto revalidated = get("GET", "/sw.js", {{"if-none-match", worker_digest}});
    EXPECT_EQ(revalidated.status, 304u);
    EXPECT_EQ(header(revalidated, "cache-control"), "no-cache, no-store, must-revalidate");
}

// Needs its own table, so it does without the fixture.
TEST(WebClient, BrokenStoredStreamIsLeftOut) {
    const EmbeddedAsset table[] = {
        {"/bad.js", "", std::string_view(script_digest), "text/javascript", "not brotli", true},
        {"/index.html", "", std::string_view(index_digest), "text/html", index_br, true},
    };
    auto h = handler(table);
    auto req = http::Request::make("GET", "/bad.js");
    asio::io_context io;
    std::string body;
    // The exception is not looked at: if the handler threw, the body would not be the index page
    // and the check below would fail.
    asio::co_spawn(io, h(req), [&](std::exception_ptr, http::Response r) { body = std::string(r.body_text()); });
    io.run();
    EXPECT_EQ(body, index_html);  // answered by the fallback
}

}  // namespace
}  // namespace kestrova::web_client
