/*
 * Runs the server end to end: each test fills a Router, moves its handler into a TestServer and
 * talks to that server's port. HttpClient gives parsed answers, its raw call and RawConnection
 * serve where exact bytes and framing matter, and WsClient speaks WebSocket. Handlers run apart
 * from the test body, so the two sides meet through promises, futures and an atomic flag. Whatever
 * a handler captures by reference is declared before the server, so it is destroyed after it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <random>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/body.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "http/sse.hpp"
#include "http/websocket.hpp"
#include "support/echo_body.hpp"
#include "support/http_client.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "support/ws_client.hpp"

namespace kestrova::http {
namespace {

using test::echo_body;
using test::HttpClient;
using test::HttpRequest;

// Completes when `promise` is fulfilled, checking on the executor so no thread blocks.
Task<void> wait_for(std::shared_future<void> f) {
    // The future is polled with a zero timeout every 2 ms, since blocking on it here would hold up
    // the other coroutines on the same executor. It is a shared_future taken by value, so the
    // coroutine owns its own copy while it is suspended.
    asio::steady_timer t(co_await asio::this_coro::executor);
    while (f.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        t.expires_after(std::chrono::milliseconds(2));
        // as_tuple delivers a timer error as a value instead of throwing it.
        co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

TEST(Server, KeepsConnectionsAliveAndReadsBodiesUnderTheLimit) {
    Router r;
    r.route("/echo").post(echo_body());
    r.route("/small").post(echo_body(), {BodyLimit::of(10)});
    test::TestServer server(std::move(r).handler());
    HttpClient client(server.port());

    EXPECT_EQ(client.send({"POST", "/echo", {}, std::string(1000, 'x')}).body, "got 1000");
    EXPECT_EQ(client.send({"POST", "/echo", {}, std::string(10, 'x')}).body, "got 10");
    // Ten bytes on a limit of ten pass and eleven fail, so the limit is inclusive. The route's own
    // limit replaces the default one, as the same handler on /echo takes 1000 bytes.
    EXPECT_EQ(client.send({"POST", "/small", {}, std::string(10, 'x')}).body, "got 10");
    auto res = client.send({"POST", "/small", {}, std::string(11, 'x')});
    EXPECT_EQ(res.status, 413u);
    EXPECT_EQ(res.body, "Failed to buffer the request body: length limit exceeded");
    // A route without options gets the default limit, which one byte more than default_bytes
    // exceeds.
    res = client.send({"POST", "/echo", {}, std::string(BodyLimit::default_bytes + 1, 'x')});
    EXPECT_EQ(res.status, 413u);
    // The client must still get answers after a refused body, whose unread bytes must not be taken
    // for the next request.
    EXPECT_EQ(client.send({"POST", "/echo", {}, std::string(5, 'x')}).body, "got 5");
}

TEST(Server, ChunkedBodiesHonourTheLimitAndExpectContinueIsAnswered) {
    Router r;
    r.route("/small").post(echo_body(), {BodyLimit::of(10)});
    r.route("/echo").post(echo_body());
    test::TestServer server(std::move(r).handler());
    HttpClient client(server.port());
    // Chunked framing announces no total, so the limit can be noticed only while reading: the two
    // chunks of 6 bytes make 12, over the limit of 10.
    auto out = client.raw(
        "POST /small HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
        "6\r\nabcdef\r\n6\r\nghijkl\r\n0\r\n\r\n");
    EXPECT_NE(out.find("413"), std::string::npos) << out;
    out = client.raw(
        "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\nConnection: close\r\n\r\nabc");
    // The interim answer must be the very first thing sent; the final answer, with the body
    // counted, follows it on the same connection.
    EXPECT_EQ(out.rfind("HTTP/1.1 100 Continue\r\n\r\n", 0), 0u) << out;
    EXPECT_NE(out.find("got 3"), std::string::npos) << out;
}

// A body of known length is read past the parser: it must end exactly where
// the next request begins, arrive byte for byte, and a cut one must fail.
TEST(Server, BodiesOfKnownLengthEndWhereTheNextRequestBeginsAndACutBodyIsRefused) {
    Router r;
    r.route("/echo").post([](Request& req) -> Task<Response> {
        // The body is returned in brackets, so a byte missing or added at either end shows in the
        // answer.
        auto body = co_await read_body(req);
        if (!body) co_return body.error();
        co_return text(200, "[" + *body + "]");
    });
    test::TestServer server(std::move(r).handler());
    HttpClient client(server.port());

    // Both requests go out in one piece, with the second starting right after "hello". Reading one
    // byte too many would damage its request line, and one too few would leave an "o" in front of
    // it.
    auto out = client.raw(
        "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"
        "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nConnection: close\r\n\r\nbye");
    auto first = out.find("[hello]");
    EXPECT_NE(first, std::string::npos) << out;
    // The search starts at the first answer, which also checks that the answers come in the order
    // of the requests.
    EXPECT_NE(out.find("[bye]", first), std::string::npos) << out;

    std::string pattern;
    // Counting numbers, "0,1,2,...", make a text of at least 716,800 bytes in which a lost,
    // repeated or moved block changes the result, as it would not with a single repeated letter.
    for (std::size_t i = 0; pattern.size() < 700 * 1024; ++i) pattern += std::to_string(i) + ",";
    EXPECT_EQ(client.send({"POST", "/echo", {}, pattern}).body, "[" + pattern + "]");

    // Ten bytes are announced and four arrive. The handler gets an error from read_body and
    // returns it as its response, so the client sees a 400 and never a short body in brackets.
    out = client.raw("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\nConnection: close\r\n\r\nabcd");
    EXPECT_EQ(out.rfind("HTTP/1.1 400", 0), 0u) << out;
    EXPECT_NE(out.find("Failed to buffer the request body: partial message"), std::string::npos) << out;
}

// The status codes of the answers a raw exchange read, in order.
std::vector<std::string> statuses_in(const std::string& out) {
    std::vector<std::string> found;
    // Nine characters are skipped to reach the three-digit code. A body that contained this text
    // would be counted too, so the handlers used with this helper answer with other words.
    for (auto at = out.find("HTTP/1.1 "); at != std::string::npos; at = out.find("HTTP/1.1 ", at + 1))
        found.push_back(out.substr(at + 9, 3));
    return found;
}

// A proxy in front may frame a request otherwise than this server: bytes
// after a head whose framing is in doubt must never be served as a request of
// their own. A Transfer-Encoding that does not end in chunked and a folded
// line are refused (400), a coding before chunked that this server cannot
// decode too (501), and each ends the connection; a chunked HTTP/1.0 request
// is answered and then ends it.
TEST(Server, FramingInDoubtLetsNoFurtherRequestThrough) {
    Router r;
    r.route("/echo").post(echo_body());
    r.route("/next").get([](Request&) -> Task<Response> { co_return text(200, "next"); });
    test::TestServer server(std::move(r).handler());
    // This request is appended to each case. Whether it is served shows in the number of statuses:
    // one means the connection ended before it, two mean it was answered.
    const std::string next = "GET /next HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string chunks = "5\r\nhello\r\n0\r\n\r\n";
    // Each line in fields brings its own line break, and the one added here closes the head, so
    // whatever is appended to the result is body or a further request.
    auto post = [](std::string_view version, std::string_view fields) {
        return "POST /echo HTTP/" + std::string(version) + "\r\nHost: x\r\n" + std::string(fields) + "\r\n";
    };
    struct Case {
        std::string name;
        std::string request;
        std::vector<std::string> statuses;
    };
    // In "a coding, then a length" the two fields disagree on where the body ends: trusting the
    // length would make the appended GET a request of its own. The answer is a 400 and nothing
    // after it. "Chunked" shows the opposite side: its framing is clear, so both requests get
    // their 200.
    const Case cases[] = {
        {"identity", post("1.1", "Transfer-Encoding: identity\r\n") + next, {"400"}},
        {"chunked, identity", post("1.1", "Transfer-Encoding: chunked, identity\r\n") + chunks + next, {"400"}},
        {"chunked twice", post("1.1", "Transfer-Encoding: chunked, chunked\r\n") + chunks + next, {"400"}},
        {"a field after chunked",
         post("1.1", "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n") + chunks + next,
         {"400"}},
        {"chunked folded on", post("1.1", "Transfer-Encoding: x\r\n chunked\r\n") + chunks + next, {"400"}},
        {"a fold after an empty value", post("1.1", "X-Note:\r\n\tchunked\r\n") + next, {"400"}},
        {"a folded field", post("1.1", "X-Note: a\r\n b\r\nContent-Length: 0\r\n") + next, {"400"}},
        {"a coding, then a length",
         post("1.1", "Transfer-Encoding: gzip\r\nContent-Length: 5\r\n") + "hello" + next,
         {"400"}},
        {"a length, then chunked",
         post("1.1", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n") + chunks + next,
         {"400"}},
        {"a coding before chunked", post("1.1", "Transfer-Encoding: gzip, chunked\r\n") + chunks + next, {"501"}},
        {"codings over two fields",
         post("1.1", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n") + chunks + next,
         {"501"}},
        {"HTTP/1.0 chunked, kept alive",
         post("1.0", "Connection: keep-alive\r\nTransfer-Encoding: chunked\r\n") + chunks + next,
         {"200"}},
        // Served as before: chunked in any case, HTTP/1.0 with a length.
        {"Chunked", post("1.1", "Transfer-Encoding: Chunked\r\n") + chunks + next, {"200", "200"}},
        {"HTTP/1.0 with a length, kept alive",
         post("1.0", "Connection: keep-alive\r\nContent-Length: 5\r\n") + "hello" + next,
         {"200", "200"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new client for each case, because most of them end their connection.
        auto out = HttpClient(server.port()).raw(c.request);
        EXPECT_EQ(statuses_in(out), c.statuses) << out;
        // The count of 5 proves that the body was decoded: the chunk framing around "hello" would
        // have made it longer.
        if (c.statuses.front() == "200") {
            EXPECT_NE(out.find("got 5"), std::string::npos) << out;
        }
        // A connection that ends after one answer must also say so in that answer, so that a
        // client or proxy does not send more on it.
        if (c.statuses.size() == 1) {
            EXPECT_NE(out.find("Connection: close\r\n"), std::string::npos) << out;
        }
    }
}

TEST(Server, UnlimitedRoutesStreamTheBodyToDisk) {
    test::TempDir dir;
    Router r;
    r.route("/upload").post(
        [&dir](Request& req) -> Task<Response> {
            // The returned object owns the file. It is destroyed when the coroutine ends, after
            // the size has been read for the answer, so the client cannot hold the answer while
            // the file still exists.
            auto file = co_await read_body_to_file(req, dir.path());
            if (!file) co_return file.error();
            co_return text(200, std::to_string(std::filesystem::file_size(file->path())));
        },
        {BodyLimit::none()});
    test::TestServer server(std::move(r).handler());
    HttpClient client(server.port());
    // The extra 3 bytes make the size odd, so the last block is a partial one for any buffer whose
    // size is an even number.
    auto res = client.send({"POST", "/upload", {}, std::string(5 * 1024 * 1024 + 3, 'z')});
    EXPECT_EQ(res.body, std::to_string(5 * 1024 * 1024 + 3));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));  // the temporary file went with its owner
}

TEST(Server, BadRequestsAreRefusedAndTheServerKeepsServing) {
    Router r;
    r.route("/health").get([](Request&) -> Task<Response> { co_return text(200, "ok"); });
    test::TestServer server(std::move(r).handler());
    HttpClient client(server.port());
    // In turn: no request line, a method alone, an unknown version, a field without a colon, a
    // length that is not a number, and two lengths that disagree.
    const std::string bad[] = {
        "GARBAGE\r\n\r\n",
        "GET\r\n\r\n",
        "GET / HTTP/9.9\r\n\r\n",
        "GET / HTTP/1.1\r\nBad Header\r\n\r\n",
        "GET / HTTP/1.1\r\nContent-Length: abc\r\n\r\n",
        "GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
    };
    for (const auto& b : bad) {
        auto out = client.raw(b);
        EXPECT_EQ(out.rfind("HTTP/1.1 400", 0), 0u) << b << " -> " << out;
    }
    // An oversized head gets its own status, 431, and not the 400 of a malformed one.
    auto huge = client.raw("GET / HTTP/1.1\r\nX: " + std::string(100 * 1024, 'a') + "\r\n\r\n");
    EXPECT_EQ(huge.rfind("HTTP/1.1 431", 0), 0u);
    EXPECT_EQ(client.get("/health").body, "ok");
}

TEST(Server, SurvivesRandomAndTruncatedInput) {
    Router r;
    r.route("/health").get([](Request&) -> Task<Response> { co_return text(200, "ok"); });
    r.route("/p/{id}/{*rest}").any([](Request&) -> Task<Response> { co_return text(200, "p"); });
    r.route("/body").post(echo_body());
    r.fallback([](Request&) -> Task<Response> { co_return text(200, "fallback"); });
    test::TestServer server(std::move(r).handler());
    HttpClient client(server.port());
    const std::string seed =
        "POST /p/%41%ff/x?y=%zz HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n"
        "Transfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n5\r\nhello\r\n0\r\n\r\n";
    // The fixed seed makes each run send the same inputs, so a failure can be repeated.
    std::mt19937 rng(42);
    for (int i = 0; i < 300; ++i) {
        // The remainder is below the seed's size, so the text is always cut by at least one byte
        // and may be empty.
        std::string input = seed.substr(0, rng() % seed.size());
        // Up to five bytes are overwritten at random places; an empty input is skipped because
        // there is no position to choose.
        for (int k = rng() % 6; k > 0 && !input.empty(); --k) input[rng() % input.size()] = char(rng() % 256);
        // Even rounds add a blank line, which can complete a cut head, and odd rounds leave the
        // input as it is. The time limit keeps a round from lasting forever when the server is
        // still waiting for more bytes.
        client.raw(input + (i % 2 ? "" : "\r\n\r\n"), std::chrono::milliseconds(2000));
    }
    EXPECT_EQ(client.get("/health").body, "ok");
}

TEST(Server, AConnectionThatFailsEndsAloneAndShutdownStillCompletes) {
    Router r;
    r.route("/health").get([](Request&) -> Task<Response> { co_return text(200, "ok"); });
    // A header value longer than the writer can store makes the answer's write throw.
    r.route("/oversized-header").get([](Request&) -> Task<Response> {
        auto res = text(200, "never sent");
        res.headers.set("x-echo", std::string(70 * 1024, 'e'));
        co_return res;
    });
    test::TestServer server(std::move(r).handler());
    // No byte of the answer arrives, not even a status line: the failure comes before anything is
    // written, and the connection then closes.
    EXPECT_EQ(HttpClient(server.port()).raw("GET /oversized-header HTTP/1.1\r\nHost: x\r\n\r\n"), "");
    EXPECT_EQ(HttpClient(server.port()).get("/health").body, "ok");
    // Shutdown runs on another thread so that the test can time it: a failed connection still
    // counted as open would keep it from completing.
    auto stopped = std::async(std::launch::async, [&server] { server.shutdown(); });
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

TEST(Server, EventStreamsFlowAndTheProducerStopsWhenTheClientLeaves) {
    std::promise<void> stopped;
    auto stopped_future = stopped.get_future();
    Router r;
    r.route("/events").get([&stopped](Request&) -> Task<Response> {
        co_return sse(
            [&stopped](SseSink& sink) -> Task<void> {
                // The destructor fulfils the promise however the producer ends, by returning, by
                // an exception or by being destroyed while suspended, so the test need not know
                // which of them happened.
                struct Signal {
                    std::promise<void>& p;
                    ~Signal() { p.set_value(); }
                } on_exit{stopped};
                asio::steady_timer t(co_await asio::this_coro::executor);
                for (int i = 0;; ++i) {
                    SseEvent ev{std::string("tick"), "n=" + std::to_string(i) + "\nsecond", std::nullopt};
                    // send yields false once the stream can take no more, and that is how this
                    // endless loop learns that the client has left.
                    if (!co_await sink.send(ev)) co_return;
                    t.expires_after(std::chrono::milliseconds(5));
                    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
                }
            },
            SseOptions{std::nullopt, {}});
    });
    test::TestServer server(std::move(r).handler());
    HttpClient client(server.port());
    std::string seen;
    auto res = client.stream({"GET", "/events", {}, std::nullopt}, [&](const std::string& piece) {
        seen += piece;
        // Returning false makes the client stop reading and leave, here once the third event has
        // been seen.
        return seen.find("n=2") == std::string::npos;
    });
    EXPECT_EQ(res.status, 200u);
    EXPECT_EQ(res.header("content-type"), "text/event-stream");
    // A line break inside the data becomes a second data line, since a raw one would end the
    // field; the blank line closes the event.
    EXPECT_EQ(seen.rfind("event: tick\ndata: n=0\ndata: second\n\n", 0), 0u) << seen;
    EXPECT_EQ(stopped_future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

// A streamed body that cannot be completed, cut by its producer or broken by
// an exception, ends its answer unfinished: the connection closes rather than
// leaving the client waiting for the rest.
TEST(Server, AStreamedAnswerThatBreaksOffClosesItsConnection) {
    Router r;
    r.route("/cut").get([](Request&) -> Task<Response> {
        co_return Response{200, {}, StreamBody{std::nullopt, [](BodyWriter& out) -> Task<void> {
                                                   // By the time the body breaks off, the 200 and
                                                   // "part" are already on their way, so the status can
                                                   // no longer report the failure. The client can tell
                                                   // only from the missing end of the body, which is
                                                   // what complete reflects.
                                                   co_await out.write("part");
                                                   out.cut();
                                               }}};
    });
    r.route("/throws").get([](Request&) -> Task<Response> {
        co_return Response{200, {}, StreamBody{std::nullopt, [](BodyWriter& out) -> Task<void> {
                                                   co_await out.write("part");
                                                   throw std::runtime_error("the source broke off");
                                               }}};
    });
    test::TestServer server(std::move(r).handler());
    for (std::string target : {"/cut", "/throws"}) {
        SCOPED_TRACE(target);
        HttpClient client(server.port());
        // The callback keeps reading for as long as there is data, so the call returns only when
        // the server ends the connection.
        auto res = client.stream({"GET", target, {}, std::nullopt}, [](const std::string&) { return true; });
        EXPECT_EQ(res.status, 200u);
        EXPECT_EQ(res.body, "part");
        EXPECT_FALSE(res.complete);
    }
}

// Bytes that show where they stand: a piece moved within the body shows.
std::string patterned(std::size_t from, std::size_t count) {
    std::string bytes(count, '\0');
    // The letters repeat every 23 bytes, a period that divides neither 65,536 nor 100,000. Byte
    // 100,000 is 't' (remainder 19) where byte 0 is 'a', so a piece placed at the wrong offset
    // does not match.
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>('a' + (from + i) % 23);
    return bytes;
}

// Reads the request's body while its answer streams: "reading;" first, the
// running count after each read, then whether the body came in order.
Task<Response> read_while_answering(Request& req) {
    // The producer runs after this function has returned, so it keeps its own copy of the body
    // handle and does not touch req.
    auto produce = [body = req.body](BodyWriter& out) -> Task<void> {
        if (!co_await out.write("reading;")) co_return;
        std::string got;
        for (;;) {
            auto n = co_await body->read(got, 64 * 1024);
            // A failed read and the end of the body both leave the loop; the counts already
            // written show how far the body came.
            if (!n || *n == 0) break;
            const auto count = "got " + std::to_string(got.size()) + ";";
            if (!co_await out.write(count)) co_return;
        }
        // got grows with each read, so it is compared with the pattern from offset 0 over its
        // whole length.
        const std::string_view verdict = got == patterned(0, got.size()) ? "in order;" : "garbled;";
        co_await out.write(verdict);
    };
    Response answer;
    answer.body = StreamBody{std::nullopt, std::move(produce), nullptr, true};
    co_return answer;
}

// While an answer's producer reads the request's body, the socket is the
// body's alone, even between its reads: the body comes whole and in order
// however it is cut, and the request pipelined behind it is answered next.
TEST(Server, ABodyReadWhileItsAnswerStreamsHasTheSocketToItself) {
    Router r;
    r.route("/upload").post(read_while_answering, {BodyLimit::none()});
    r.route("/next").get([](Request&) -> Task<Response> { co_return text(200, "next"); });
    test::TestServer server(std::move(r).handler());
    // A piece is larger than the 65,536 bytes asked of one read, so it takes at least two reads
    // and counts in between may be written too.
    constexpr std::size_t piece = 100'000;
    constexpr std::size_t pieces = 4;
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "with a length");
        test::RawConnection client(server.port());
        const std::string framing = chunked ? "Transfer-Encoding: chunked"
                                            : "Content-Length: " + std::to_string(piece * pieces);
        ASSERT_TRUE(client.send("POST /upload HTTP/1.1\r\nHost: x\r\n" + framing + "\r\n\r\n"));
        // No body byte has been sent yet, so seeing this text proves that the answer starts before
        // the body arrives.
        ASSERT_TRUE(client.read_until("reading;"));
        for (std::size_t i = 0; i < pieces; ++i) {
            auto bytes = patterned(i * piece, piece);
            if (chunked) bytes = test::chunk(bytes);
            // The next request is glued to the last piece, so the reader may receive both together
            // and must stop at the end of the body.
            if (i + 1 == pieces) {
                if (chunked) bytes += "0\r\n\r\n";
                bytes += "GET /next HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
            }
            ASSERT_TRUE(client.send(bytes));
            // Waiting for the exact total, 100000, 200000 and so on, leaves the socket idle
            // between pieces while the producer is in the middle of the body. Anything else
            // reading from the socket then would take bytes of the next piece, and the total would
            // not be reached.
            ASSERT_TRUE(client.read_until("got " + std::to_string((i + 1) * piece) + ";"));
        }
        ASSERT_TRUE(client.read_until_closed());
        EXPECT_NE(client.received().find("in order;"), std::string::npos) << client.received().substr(0, 500);
        // The second answer must be the last thing received, which shows that the pipelined
        // request was kept and served after the upload's answer had ended.
        EXPECT_TRUE(client.received().ends_with("\r\n\r\nnext")) << client.received().substr(0, 500);
    }
}

TEST(Server, EventStreamSendsKeepAliveComments) {
    Router r;
    r.route("/quiet").get([](Request&) -> Task<Response> {
        co_return sse(
            [](SseSink&) -> Task<void> {
                // The producer sends nothing and sleeps for an hour, so whatever arrives comes
                // from the keep-alive alone.
                asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::hours(1));
                co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
            },
            SseOptions{std::chrono::milliseconds(10), "keep-alive"});
    });
    r.route("/bare").get([](Request&) -> Task<Response> {
        co_return sse(
            [](SseSink&) -> Task<void> {
                asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::hours(1));
                co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
            },
            SseOptions{std::chrono::milliseconds(10), ""});
    });
    test::TestServer server(std::move(r).handler());
    HttpClient client(server.port());
    std::string seen;
    client.stream({"GET", "/quiet", {}, std::nullopt}, [&](const std::string& piece) {
        seen += piece;
        // One comment is 14 bytes long, so reading stops once 28 bytes have come; the second
        // comment shows that the timer starts again after the first.
        return seen.size() < std::string(": keep-alive\n\n").size() * 2;
    });
    EXPECT_EQ(seen.rfind(": keep-alive\n\n: keep-alive\n\n", 0), 0u) << seen;

    std::string bare;
    HttpClient(server.port()).stream({"GET", "/bare", {}, std::nullopt}, [&](const std::string& piece) {
        bare += piece;
        return bare.size() < 6;
    });
    // Two bare comments of three bytes each: the colon is followed directly by the line breaks,
    // with no space after it.
    EXPECT_EQ(bare.substr(0, 6), ":\n\n:\n\n");
}

TEST(Server, EventStreamKeepAliveCountsFromTheLastMessage) {
    // The message comes half an interval into the stream, the mark a quarter
    // interval after the comment is due: a keep-alive counted from the message
    // comes before the mark, one on a fixed tick comes after it.
    static constexpr auto interval = std::chrono::milliseconds(400);
    Router r;
    r.route("/events").get([](Request&) -> Task<Response> {
        co_return sse(
            [](SseSink& sink) -> Task<void> {
                asio::steady_timer t(co_await asio::this_coro::executor);
                // The message leaves at about 200 ms, which makes the next comment due at about
                // 600 ms; the mark follows 500 ms after the message, at about 700 ms.
                t.expires_after(interval / 2);
                co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
                SseEvent message{std::nullopt, "message", std::nullopt};
                if (!co_await sink.send(message)) co_return;
                t.expires_after(interval + interval / 4);
                co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
                SseEvent mark{std::nullopt, "mark", std::nullopt};
                if (!co_await sink.send(mark)) co_return;
                t.expires_after(std::chrono::hours(1));
                co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
            },
            SseOptions{interval, "keep-alive"});
    });
    test::TestServer server(std::move(r).handler());
    std::string seen;
    HttpClient(server.port()).stream({"GET", "/events", {}, std::nullopt}, [&](const std::string& piece) {
        seen += piece;
        return seen.find("data: mark") == std::string::npos;
    });
    auto message = seen.find("data: message\n\n");
    ASSERT_NE(message, std::string::npos) << seen;
    // The comparison runs from the message to the end of what was read, so exactly one comment may
    // stand between the message and the mark.
    EXPECT_EQ(seen.substr(message), "data: message\n\n: keep-alive\n\ndata: mark\n\n");
}

Handler websocket_echo() {
    return [](Request& req) -> Task<Response> {
        co_return websocket_upgrade(req, [](WebSocket& ws) -> Task<void> {
            for (;;) {
                auto msg = co_await ws.read();
                // read yields nothing once the socket is closed, by the peer or by a shutdown, and
                // returning ends the session.
                if (!msg) co_return;
                if (!co_await ws.send_text("echo " + msg->data)) co_return;
            }
        });
    };
}

TEST(Server, WebSocketsEchoAndUpgradeRejectionsUseTheFrameworkTexts) {
    Router r;
    r.route("/ws").get(websocket_echo());
    test::TestServer server(std::move(r).handler());
    test::WsClient ws(server.port(), "/ws");
    ws.send_text("hi");
    EXPECT_EQ(ws.read(), "echo hi");
    ws.send_text(std::string(100000, 'x'));
    // The 100,000 characters come back with the five of "echo " in front, as one message.
    EXPECT_EQ(ws.read()->size(), 100005u);
    ws.close();

    HttpClient client(server.port());
    // A plain GET on the same route is refused with a 400 before the session function runs.
    auto res = client.get("/ws");
    EXPECT_EQ(res.status, 400u);
    EXPECT_EQ(res.body, "Connection header did not include 'upgrade'");
    // These headers pass the earlier checks, so the refusal names the one that is still missing.
    res = client.get("/ws", {{"connection", "upgrade"}, {"upgrade", "websocket"}, {"sec-websocket-version", "13"}});
    EXPECT_EQ(res.body, "`Sec-WebSocket-Key` header missing");
}

TEST(Server, GracefulShutdownFinishesRequestsAndClosesStreamsAndSockets) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> entered;
    Router r;
    r.route("/ws").get(websocket_echo());
    r.route("/slow").get([&](Request&) -> Task<Response> {
        // A promise can be fulfilled once, so this handler may serve a single request in the test.
        entered.set_value();
        co_await wait_for(released);
        co_return text(200, "finished");
    });
    r.route("/events").get([](Request&) -> Task<Response> {
        co_return sse([](SseSink& sink) -> Task<void> {
            SseEvent hello{std::nullopt, "hello", std::nullopt};
            co_await sink.send(hello);
            // The producer would sleep for an hour after its one event, so the stream can end in
            // time only if the shutdown ends it.
            asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::hours(1));
            co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
        });
    });
    test::TestServer server(std::move(r).handler());

    test::WsClient ws(server.port(), "/ws");
    ws.send_text("a");
    ASSERT_EQ(ws.read(), "echo a");
    // The client lives until the end of the test, so its idle connection is still open at
    // shutdown, which must not wait for another request on it.
    HttpClient idle(server.port());
    idle.get("/slow-not-found-is-fine");  // leaves a kept-alive idle connection

    std::promise<std::string> events_body;
    std::promise<void> events_started;
    std::thread events([&] {
        HttpClient c(server.port());
        bool first = true;
        auto res = c.stream({"GET", "/events", {}, std::nullopt}, [&](const std::string&) {
            // The callback may run more than once, and fulfilling the promise a second time would
            // throw; exchange lets only the first piece through.
            if (std::exchange(first, false)) events_started.set_value();
            return true;
        });
        events_body.set_value(res.body);
    });
    std::promise<std::string> slow_body;
    std::thread slow([&] {
        HttpClient c(server.port());
        slow_body.set_value(c.get("/slow").body);
    });
    // Both waits come before the shutdown, so that /slow is inside its handler and the event
    // stream has delivered its first event. Without them a request could arrive too late to be
    // served.
    entered.get_future().wait();
    events_started.get_future().wait();

    std::thread stopper([&] { server.shutdown(); });
    // The socket is closed while /slow is still held back, so shutdown does not wait for running
    // requests before it closes the WebSockets. Code 1001 means that the endpoint is going away.
    EXPECT_FALSE(ws.read().has_value());
    EXPECT_EQ(ws.close_code(), 1001);
    // Only now may the slow handler finish; its full answer proves that the request under way was
    // not dropped.
    release.set_value();
    EXPECT_EQ(slow_body.get_future().get(), "finished");
    // The stream ends with just the event it had sent, although its producer was still asleep.
    EXPECT_EQ(events_body.get_future().get(), "data: hello\n\n");
    stopper.join();
    events.join();
    slow.join();
}

TEST(Server, AtShutdownAWebSocketSessionThatIgnoresItsSocketIsCancelledAfterTheGrace) {
    std::promise<void> waiting;
    std::atomic<bool> cancelled = false;
    Router r;
    r.route("/deaf").get([&](Request& req) -> Task<Response> {
        co_return websocket_upgrade(req, [&](WebSocket& ws) -> Task<void> {
            co_await ws.send_text("listening elsewhere");
            // Signalled after the greeting and just before the long wait, so the shutdown starts
            // when the session no longer reads its socket.
            waiting.set_value();
            asio::steady_timer never(co_await asio::this_coro::executor, std::chrono::hours(1));
            auto [ec] = co_await never.async_wait(asio::as_tuple(asio::use_awaitable));
            // The timer would succeed after an hour; an aborted wait means that the session was
            // cancelled from outside. as_tuple turns this into a value, so the line is reached
            // instead of being skipped by an exception.
            cancelled = ec == asio::error::operation_aborted;
        });
    });
    ServerLimits limits;
    // A short grace keeps the test quick, as the session uses up all of it.
    limits.websocket_grace = std::chrono::milliseconds(50);
    test::TestServer server(std::move(r).handler(), limits);

    test::WsClient ws(server.port(), "/deaf");
    ASSERT_EQ(ws.read(), "listening elsewhere");
    waiting.get_future().wait();
    // Returns only once the session has ended.
    std::thread stopper([&] { server.shutdown(); });
    // The client is told of the close with 1001 even though the session itself never reacts to it.
    EXPECT_FALSE(ws.read().has_value());
    EXPECT_EQ(ws.close_code(), 1001);
    stopper.join();
    // Read after the join, when the session has ended and the flag has its final value; it is
    // atomic because the session sets it on the server's side.
    EXPECT_TRUE(cancelled);
}

}  // namespace
}  // namespace kestrova::http
