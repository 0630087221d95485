/*
 * Sends request bodies that are oversized, stalled, slow or cut off to a real server and checks
 * the status it answers and whether it closes the connection. StalledPeer gives a test control
 * over when bytes are sent, while HttpClient sends whole requests and checks that the server still
 * works afterwards. Server timeouts are mostly set to 200 ms and the tests wait up to 30 s, so a
 * missing limit shows as a failed check. The last test needs no server: it gives the body readers
 * a source that fails.
 */
#include <gtest/gtest.h>

#include <poll.h>

#include <future>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "http/body.hpp"
#include "http/multipart.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "support/echo_body.hpp"
#include "support/http_client.hpp"
#include "support/io_threads.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace kestrova::http {
namespace {

using asio::ip::tcp;
using test::echo_body;
using test::HttpClient;

// A connection the test drives itself: it sends without ending its side, so
// the server sees a peer that has stalled.
class StalledPeer {
public:
    explicit StalledPeer(std::uint16_t port) : socket_(context_) {
        socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    }

    void send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }

    // What the server wrote before it closed the connection; nullopt when the
    // connection is still open after `patience`.
    std::optional<std::string> read_until_closed(std::chrono::seconds patience) {
        // One deadline covers the whole call, so a server that keeps sending small pieces cannot
        // extend the wait.
        auto deadline = std::chrono::steady_clock::now() + patience;
        std::string out;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{socket_.native_handle(), POLLIN, 0};
            // A timeout or an interrupted poll leads back to the deadline check above, which
            // decides whether to give up.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            boost::system::error_code ec;
            auto n = socket_.read_some(asio::buffer(buf), ec);
            // Appending comes before the check of `ec`; on an error `n` is 0 and nothing is added.
            // A reset counts as closed just like an orderly end.
            out.append(buf, n);
            if (ec) return out;
        }
    }

    // Sends one byte every `gap` until the server closes the connection; false
    // when it is still open after `patience`.
    bool trickle_until_closed(std::chrono::milliseconds gap, std::chrono::seconds patience) {
        auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            boost::system::error_code ec;
            // The first write after the server has closed can still succeed, because the reset
            // comes back later. The loop therefore also looks for the end by reading.
            asio::write(socket_, asio::buffer("x", 1), ec);
            if (ec) return true;
            pollfd p{socket_.native_handle(), POLLIN, 0};
            // This wait is both the gap between two bytes and the watch for an answer. Bytes that
            // arrive are read and thrown away; the loop ends when the read reports an error or the
            // end of the stream.
            if (::poll(&p, 1, static_cast<int>(gap.count())) <= 0) continue;
            char buf[4096];
            socket_.read_some(asio::buffer(buf), ec);
            if (ec) return true;
        }
        return false;
    }

    void close() {
        // The error code overload keeps close from throwing if the server has already ended the
        // connection.
        boost::system::error_code ignored;
        socket_.close(ignored);
    }

private:
    // Must be declared before socket_, which is built from it. It is never run, as the socket is
    // used with blocking calls only.
    asio::io_context context_;
    tcp::socket socket_;
};

// The caller supplies everything after the head, including the closing zero chunk and trailers, so
// that it can leave them out or make them too large.
std::string chunked_post(std::string_view chunks) {
    return "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
           std::string(chunks);
}

TEST(RequestBody, ChunkMetadataIsLimitedLikeAHeadAndNeverEndsTheServer) {
    Router r;
    r.route("/echo").post(echo_body());
    r.route("/health").get([](Request&) -> Task<Response> { co_return text(200, "ok"); });
    test::TestServer server(std::move(r).handler());

    // 70 KiB is 71680 bytes, just past the 65536 of 64 KiB.
    const std::string big(70 * 1024, 'a');
    struct Case {
        std::string name;
        std::string request;
        std::string status_line;
    };
    const Case cases[] = {
        {"small trailer", chunked_post("5\r\nhello\r\n0\r\nX-Sum: 1\r\n\r\n"), "HTTP/1.1 200"},
        {"trailer field over 64 KiB", chunked_post("5\r\nhello\r\n0\r\nX-Sum: " + big + "\r\n\r\n"), "HTTP/1.1 431"},
        {"trailer that never ends", chunked_post("5\r\nhello\r\n0\r\n" + std::string(1 << 20, 'b')), "HTTP/1.1 431"},
        {"chunk extension over 64 KiB", chunked_post("5;ext=" + big + "\r\nhello\r\n0\r\n\r\n"), "HTTP/1.1 431"},
    };
    for (const auto& c : cases) {
        auto out = HttpClient(server.port()).raw(c.request);
        // rfind with position 0 looks at the start only, so this checks that the answer begins
        // with the status line.
        EXPECT_EQ(out.rfind(c.status_line, 0), 0u) << c.name << " -> " << out.substr(0, 200);
        // A new connection after each case shows that the bad request ended neither the server nor
        // its ability to answer.
        EXPECT_EQ(HttpClient(server.port()).get("/health").body, "ok") << c.name;
    }
}

TEST(RequestBody, AHeadFieldBeyondWhatTheParserStoresIsRefusedWhateverTheHeadLimit) {
    Router r;
    r.route("/health").get([](Request&) -> Task<Response> { co_return text(200, "ok"); });
    ServerLimits limits;
    // The head as a whole may now take 256 KiB, so the 70 KiB field fits this limit and the 431
    // must come from the bound on a single field.
    limits.header_bytes = 256 * 1024;
    test::TestServer server(std::move(r).handler(), limits);
    auto out = HttpClient(server.port()).raw("GET /health HTTP/1.1\r\nX: " + std::string(70 * 1024, 'a') + "\r\n\r\n");
    EXPECT_EQ(out.rfind("HTTP/1.1 431", 0), 0u) << out.substr(0, 200);
    EXPECT_EQ(HttpClient(server.port()).get("/health").body, "ok");
}

TEST(RequestBody, AStalledBodyEndsItsConnection) {
    Router r;
    r.route("/echo").post(echo_body());
    ServerLimits limits;
    limits.body_idle_timeout = std::chrono::milliseconds(200);
    test::TestServer server(std::move(r).handler(), limits);

    // Both bodies stop partway: three of ten announced bytes, and three bytes of a chunk of five.
    // The peer keeps its side open, so the server learns of the stall only through its timeout.
    const std::string heads[] = {
        "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc",
        "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel",
    };
    for (const auto& head : heads) {
        StalledPeer peer(server.port());
        peer.send(head);
        EXPECT_TRUE(peer.read_until_closed(std::chrono::seconds(30)).has_value()) << head;
    }
}

TEST(RequestBody, ABodyTrickledBelowTheMinimumRateIsCut) {
    std::promise<unsigned> refused;
    Router r;
    r.route("/login").post([&refused](Request& req) -> Task<Response> {
        auto body = co_await read_body(req);
        if (body) co_return text(200, "logged in");
        // The status leaves the handler through the promise because trickle_until_closed discards
        // the answer's bytes. A promise takes one value, so this handler suits a single request.
        refused.set_value(body.error().status);
        co_return std::move(body.error());
    });
    ServerLimits limits;
    limits.body_idle_timeout = std::chrono::milliseconds(200);
    test::TestServer server(std::move(r).handler(), limits);

    // Every byte comes well within the idle limit, and the body still ends.
    StalledPeer peer(server.port());
    // At one byte every 20 ms, 100000 bytes would take 2000 s, so within the 30 s of patience the
    // body cannot end by being complete.
    peer.send("POST /login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n");
    EXPECT_TRUE(peer.trickle_until_closed(std::chrono::milliseconds(20), std::chrono::seconds(30)));
    // Taking the future this late is fine: the promise keeps the value whether it is set before or
    // after. The bounded wait comes before get(), which would otherwise block for good if the
    // handler never reported.
    auto status = refused.get_future();
    ASSERT_EQ(status.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(status.get(), 408u);
}

TEST(RequestBody, TheHandlersOwnTimeBetweenReadsDoesNotCountAgainstTheClient) {
    std::promise<void> entered;
    Router r;
    r.route("/slow").post([&entered](Request& req) -> Task<Response> {
        entered.set_value();
        std::string body;
        asio::steady_timer pause(co_await asio::this_coro::executor);
        for (;;) {
            // One byte per read with 50 ms after it makes ten bytes take about 500 ms, well past
            // the idle limit of 200 ms. If the handler's pauses counted, a read would fail and its
            // status would replace the 200.
            auto n = co_await req.body->read(body, 1);
            if (!n) co_return text(n.error().status, n.error().reason);
            if (*n == 0) co_return text(200, body);
            pause.expires_after(std::chrono::milliseconds(50));
            co_await pause.async_wait(asio::use_awaitable);
        }
    });
    ServerLimits limits;
    limits.body_idle_timeout = std::chrono::milliseconds(200);
    test::TestServer server(std::move(r).handler(), limits);

    StalledPeer peer(server.port());
    peer.send("POST /slow HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\nConnection: close\r\n\r\n");
    // The body is sent once the handler is running, so its reads and pauses are what is timed, not
    // the start of the connection.
    entered.get_future().wait();
    peer.send("0123456789");
    auto answer = peer.read_until_closed(std::chrono::seconds(30));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->rfind("HTTP/1.1 200", 0), 0u) << *answer;
    EXPECT_TRUE(answer->ends_with("\r\n\r\n0123456789")) << *answer;
}

TEST(RequestBody, ShutdownCutsABodyReadInProgress) {
    std::promise<void> entered;
    Router r;
    r.route("/login").post([&entered](Request& req) -> Task<Response> {
        entered.set_value();
        auto body = co_await read_body(req);
        if (!body) co_return body.error();
        co_return text(200, "logged in");
    });
    ServerLimits limits;
    // With an hour allowed for silence, nothing but the shutdown can end this read during the
    // test.
    limits.body_idle_timeout = std::chrono::hours(1);
    limits.linger_timeout = std::chrono::milliseconds(200);
    test::TestServer server(std::move(r).handler(), limits);

    StalledPeer peer(server.port());
    peer.send("POST /login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"ke");
    entered.get_future().wait();
    // Shutdown runs on another thread so that a hang can be seen by the timed wait instead of
    // blocking the test.
    auto stopped = std::async(std::launch::async, [&server] { server.shutdown(); });
    bool finished = stopped.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(finished) << "shutdown waits for the stalled body";
    if (finished) {
        auto answer = peer.read_until_closed(std::chrono::seconds(30));
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->rfind("HTTP/1.1 503", 0), 0u) << *answer;
    }
    // The future from std::async blocks in its destructor until the shutdown is done, and it is
    // destroyed before `peer`. Closing here ends the stalled body, so that a shutdown still
    // waiting for it can finish.
    peer.close();
}

// A multipart request whose first body read fails with `error`.
Request failing_body(BodyReadError error) {
    auto req = Request::make("POST", "/upload");
    // The boundary makes the request acceptable to the multipart reader; the same request serves
    // the other two readers as well.
    req.headers.set("content-type", "multipart/form-data; boundary=XyZ");
    auto source = std::make_shared<BodySource>();
    // The error is captured by value, and the source that holds this function lives on in the
    // request's body. No byte is delivered before the failure.
    source->read = [error](std::string&, std::size_t) -> Task<std::expected<std::size_t, BodyReadError>> {
        co_return std::unexpected(error);
    };
    req.body = source;
    return req;
}

TEST(RequestBody, ReadersAnswerAFailedReadWithItsStatus) {
    test::TempDir dir;
    using Reader = std::function<Task<Response>(Request&)>;
    // Each reader answers 200 if the read succeeds by mistake, so a lost error shows up as a wrong
    // status. Otherwise it returns the reader's own error as the response.
    const std::pair<std::string, Reader> readers[] = {
        {"whole body",
         [](Request& req) -> Task<Response> {
             auto body = co_await read_body(req);
             if (body) co_return empty(200);
             co_return std::move(body.error());
         }},
        {"body to file",
         [&dir](Request& req) -> Task<Response> {
             auto file = co_await read_body_to_file(req, dir.path());
             if (file) co_return empty(200);
             co_return std::move(file.error());
         }},
        {"multipart",
         [](Request& req) -> Task<Response> {
             auto reader = MultipartReader::open(req);
             auto part = co_await reader->next_part();
             if (part) co_return empty(200);
             co_return std::move(part.error());
         }},
    };
    for (const auto& [name, reader] : readers) {
        // These statuses speak about limits, time and shutdown rather than the content, so all
        // three readers must pass them on with the same text. With 400, further down, the
        // multipart reader uses its own wording.
        for (unsigned status : {431u, 408u, 503u}) {
            // A new request for each round, since a reader may change the one it is given. It
            // outlives the task because run_task returns only when the response is there.
            auto req = failing_body({status, "why"});
            auto res = test::run_task([&] { return reader(req); });
            EXPECT_EQ(res.status, status) << name;
            EXPECT_EQ(res.body_text(), "Failed to buffer the request body: why") << name;
        }
        // A malformed body keeps each reader's own text.
        auto req = failing_body({400, "bad chunk"});
        auto res = test::run_task([&] { return reader(req); });
        EXPECT_EQ(res.status, 400u) << name;
        EXPECT_EQ(res.body_text(), name == "multipart" ? "Error parsing `multipart/form-data` request"
                                                       : "Failed to buffer the request body: bad chunk")
            << name;
    }
}

}  // namespace
}  // namespace kestrova::http
