/*
 * Starts a real HTTP server on a loopback port, sends it requests through LoopbackExchange and
 * compares what the server saw with what the client got back. The /echo route writes the received
 * request out as text, so a test can check forwarding by reading the answer's body. fetch() runs a
 * single request and closes the idle connections afterwards, while fetch_on() leaves them in the
 * pool of a shared IoThreads so that a later request can meet them. The pool tests use
 * KeepAliveService instead, which counts connections and can drop a request on purpose.
 */
#include "http/loopback_client.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/body.hpp"
#include "http/router.hpp"
#include "platform/fd.hpp"
#include "support/io_threads.hpp"
#include "support/raw_http.hpp"
#include "support/test_server.hpp"

namespace kestrova::http {
namespace {

using namespace std::chrono_literals;

// What the backend saw, as text: method, target, headers, then the body.
Task<Response> echo(Request& req) {
    auto body = co_await read_body(req);
    std::string seen = req.method + " " + req.target + "\n";
    for (const auto& f : req.headers.fields()) seen += f.name + ": " + f.value + "\n";
    // The blank line marks where the headers end, so a test can match "\n\n" plus the body at the
    // end of the text. A request without a body gives a text that ends in "\n\n". A failed read
    // becomes a visible word instead of an error answer, so the comparison shows it.
    seen += "\n" + (body ? *body : std::string("(unreadable)"));
    co_return text(200, std::move(seen));
}

Response redirect(unsigned status, std::string location) {
    auto answer = empty(status);
    answer.headers.set("location", std::move(location));
    return answer;
}

// A backend with the answers the forwarding meets.
class Backend {
public:
    Backend() : server_(routes(), 2) {}
    std::uint16_t port() const { return server_.port(); }

private:
    // Static because it runs in the initializer of server_, before that member exists; the routes
    // therefore cannot ask the backend for its port.
    static Handler routes() {
        Router r;
        // No body limit here, so the size of a test's body does not decide the answer.
        r.route("/echo").any(echo, RouteOptions{BodyLimit::none()});
        r.route("/to-echo").any([](Request&) -> Task<Response> { co_return redirect(302, "/echo?via=redirect"); });
        r.route("/moved").any(
            [](Request& req) -> Task<Response> {
                // The body is read to its end before the redirect goes out, so a streamed body has
                // left the client completely when the 307 arrives. The result is dropped because
                // only the reading matters.
                co_await read_body(req);
                co_return redirect(307, "/echo");
            },
            RouteOptions{BodyLimit::none()});
        r.route("/see-other").any([](Request&) -> Task<Response> { co_return redirect(303, "/echo"); });
        r.route("/to-absolute/{port}").get([](Request& req) -> Task<Response> {
            // The port comes from the request's path, as it is not known while the routes are
            // built: "/to-absolute/4000" redirects to port 4000.
            co_return redirect(307, "http://127.0.0.1:" + std::string(*req.param("port")) + "/echo");
        });
        r.route("/elsewhere").get([](Request&) -> Task<Response> { co_return redirect(302, "http://example.com/x"); });
        r.route("/loop").get([](Request&) -> Task<Response> { co_return redirect(302, "/loop"); });
        r.route("/cookies").get([](Request&) -> Task<Response> {
            auto answer = text(201, "two cookies");
            answer.headers.add("set-cookie", "a=1; Path=/");
            answer.headers.add("set-cookie", "b=2; Path=/");
            co_return answer;
        });
        r.route("/gzip").get([](Request&) -> Task<Response> {
            // These bytes are no complete gzip stream, so a client that tried to decode them could
            // not return them unchanged.
            auto answer = text(200, std::string("\x1f\x8b\x08\x00compressed", 14));
            answer.headers.set("content-encoding", "gzip");
            co_return answer;
        });
        r.route("/chunked").get([](Request&) -> Task<Response> {
            Response answer;
            // Without a length the answer goes out chunked, which the test reads back from the
            // transfer-encoding header. A write that returns false means nobody takes the data any
            // more, so the writer stops.
            answer.body = StreamBody{std::nullopt, [](BodyWriter& out) -> Task<void> {
                                         for (int i = 0; i < 3; ++i)
                                             if (!co_await out.write("part" + std::to_string(i) + ";")) co_return;
                                     }};
            co_return answer;
        });
        // One piece, then silence until the client goes.
        r.route("/endless").get([](Request&) -> Task<Response> {
            Response answer;
            answer.body = StreamBody{std::nullopt, [](BodyWriter& out) -> Task<void> {
                                         if (!co_await out.write("first")) co_return;
                                         // An hour is far beyond the limit the test sets, so the
                                         // body cannot come to its end by itself while the test
                                         // runs.
                                         asio::steady_timer wait(co_await asio::this_coro::executor, 1h);
                                         co_await wait.async_wait(asio::use_awaitable);
                                     }};
            co_return answer;
        });
        return std::move(r).handler();
    }
    test::TestServer server_;
};

// The result of one exchange. An error in `head` means no answer came at all, and the other two
// members are then empty. `body_error` is set when the head arrived but the body broke off; `body`
// then still holds the bytes read before that.
struct Fetched {
    std::expected<LoopbackHead, LoopbackError> head;
    std::string body;
    std::optional<LoopbackError> body_error;
};

// The pool's idle connections would keep a context that is to run out of
// work running until their idle time passed.
Task<void> close_pool() {
    auto executor = co_await asio::this_coro::executor;
    // The pool is looked up by the execution context, so this must run on the same context as the
    // requests whose connections it is to close.
    close_idle_connections(asio::query(executor, asio::execution::context));
}

// Takes its parameters by value, so the coroutine owns them for as long as it is suspended,
// whatever the caller does with its own copies.
Task<Fetched> fetch_on_this_context(LoopbackRequest request, LoopbackLimits limits) {
    auto exchange = co_await LoopbackExchange::start(std::move(request), limits);
    if (!exchange) co_return Fetched{std::unexpected(exchange.error()), {}, {}};
    Fetched out{(*exchange)->head(), {}, {}};
    for (;;) {
        // read_some adds to out.body and reports 0 at the end of the body. An error also ends the
        // loop, but keeps what was read so far.
        auto got = co_await (*exchange)->read_some(out.body);
        if (!got) {
            out.body_error = got.error();
            break;
        }
        if (*got == 0) break;
    }
    co_return out;
}

Fetched fetch(LoopbackRequest request, LoopbackLimits limits = {}) {
    // The lambda may capture by reference because run_task returns only once the task has its
    // result. Closing the pool comes after the body is read, when the connection may have gone
    // back to the pool.
    return test::run_task([&]() -> Task<Fetched> {
        auto fetched = co_await fetch_on_this_context(request, limits);
        co_await close_pool();
        co_return fetched;
    });
}

// The answer's body, or the error's text: on `io`, whose pool the requests share.
std::string fetch_on(test::IoThreads& io, LoopbackRequest request, LoopbackLimits limits = {}) {
    // get() blocks until the coroutine is done, so the captured references stay valid. The pool is
    // left alone here: the next call on the same `io` may find the connection this one used. Only
    // a missing head turns into "failed: ..."; a body that breaks off gives the part that arrived.
    auto fetched = test::spawn_future(io.executor(), [&]() { return fetch_on_this_context(request, limits); }).get();
    if (!fetched.head) return "failed: " + fetched.head.error().message;
    return fetched.body;
}

// A body read as it is sent, as the proxy passes a browser's on.
std::shared_ptr<BodySource> streamed(std::string bytes) { return Request::make("POST", "/", std::move(bytes)).body; }

// A held body is shared and constant, so the client can send the same bytes again after a redirect
// or on a new connection. A streamed one can be read just once.
std::shared_ptr<const HeldBody> held(std::string bytes) { return std::make_shared<const HeldBody>(std::move(bytes)); }

// The starting point for the other methods too: tests change the method, headers or body of what
// this returns.
LoopbackRequest get(std::uint16_t port, std::string target) {
    LoopbackRequest request;
    request.port = port;
    request.method = "GET";
    request.target = std::move(target);
    return request;
}

TEST(LoopbackClient, SendsMethodHeadersAndBodyAsGiven) {
    Backend backend;
    auto request = get(backend.port(), "/echo?x=1&y");
    request.method = "PATCH";
    request.headers.add("accept-language", "de");
    request.headers.add("accept-language", "fr");
    request.headers.add("host", "browser.example");
    request.body = held("payload");
    auto got = fetch(request);
    // The streamed message is evaluated only when the check fails, so error() is not called on a
    // head that is there.
    ASSERT_TRUE(got.head) << got.head.error().message;
    EXPECT_EQ(got.head->status, 200u);
    EXPECT_EQ(got.body.substr(0, got.body.find('\n')), "PATCH /echo?x=1&y");
    EXPECT_NE(got.body.find("accept-language: de\naccept-language: fr\n"), std::string::npos) << got.body;
    // The "host" given with the request is replaced by the address that is really being called,
    // while repeated headers such as accept-language keep their order and stay separate fields.
    EXPECT_NE(got.body.find("Host: 127.0.0.1:" + std::to_string(backend.port()) + "\n"), std::string::npos) << got.body;
    EXPECT_EQ(got.body.find("browser.example"), std::string::npos);
    // The client must not add an accept-encoding of its own: it passes bodies on as they come, so
    // the target may compress only if the original request asked for it.
    EXPECT_EQ(got.body.find("accept-encoding"), std::string::npos);
    EXPECT_TRUE(got.body.ends_with("\n\npayload"));
}

TEST(LoopbackClient, FollowsOnlyRedirectsToTheSamePort) {
    Backend backend;
    const auto port = backend.port();
    auto relative = fetch(get(port, "/to-echo"));
    ASSERT_TRUE(relative.head);
    EXPECT_TRUE(relative.body.starts_with("GET /echo?via=redirect\n")) << relative.body;

    auto absolute = fetch(get(port, "/to-absolute/" + std::to_string(port)));
    ASSERT_TRUE(absolute.head);
    EXPECT_TRUE(absolute.body.starts_with("GET /echo\n")) << absolute.body;

    auto post = get(port, "/see-other");
    post.method = "POST";
    post.body = held("form");
    auto see_other = fetch(post);
    ASSERT_TRUE(see_other.head);
    // A 303 turns the POST into a GET and drops the body "form", so the echoed text ends with the
    // blank line after its headers.
    EXPECT_TRUE(see_other.body.starts_with("GET /echo\n")) << see_other.body;
    EXPECT_TRUE(see_other.body.ends_with("\n\n"));

    auto away = fetch(get(port, "/elsewhere"));
    // A redirect to another host is not followed and is no error either: the 302 itself is the
    // answer, with its location untouched.
    ASSERT_TRUE(away.head);
    EXPECT_EQ(away.head->status, 302u);
    EXPECT_EQ(away.head->headers.get("location"), "http://example.com/x");

    auto loop = fetch(get(port, "/loop"));
    // Endless redirects end as an error. The connections themselves worked, so it must not be
    // reported as a failure to connect.
    ASSERT_FALSE(loop.head);
    EXPECT_FALSE(loop.head.error().connect_failed);
}

TEST(LoopbackClient, AnswersPassAsTheTargetSentThem) {
    Backend backend;
    auto cookies = fetch(get(backend.port(), "/cookies"));
    ASSERT_TRUE(cookies.head);
    EXPECT_EQ(cookies.head->status, 201u);
    // The two cookies must stay two fields in their order, because set-cookie values cannot be
    // joined into one line.
    EXPECT_EQ(cookies.head->headers.get_all("set-cookie"),
              (std::vector<std::string_view>{"a=1; Path=/", "b=2; Path=/"}));

    auto gzip = fetch(get(backend.port(), "/gzip"));
    ASSERT_TRUE(gzip.head);
    EXPECT_EQ(gzip.head->headers.get("content-encoding"), "gzip");
    EXPECT_EQ(gzip.body, std::string("\x1f\x8b\x08\x00compressed", 14));

    auto chunked = fetch(get(backend.port(), "/chunked"));
    ASSERT_TRUE(chunked.head);
    // The head still names the chunked encoding, yet the body comes without the chunk framing:
    // three writes give "part0;part1;part2;".
    EXPECT_EQ(chunked.head->headers.get("transfer-encoding"), "chunked");
    EXPECT_EQ(chunked.body, "part0;part1;part2;");
    EXPECT_FALSE(chunked.body_error);
}

// A streamed body of two blocks that keeps its reader waiting `pause`
// before the second, as a browser on a slow line does.
std::shared_ptr<BodySource> pausing_body(std::string first, std::string second, std::chrono::milliseconds pause) {
    auto source = std::make_shared<BodySource>();
    // The sizes are taken before the strings are moved into the vector below; after that they
    // could no longer be relied on.
    source->content_length = first.size() + second.size();
    // Stored in reverse so that pop_back hands them out in order. With two blocks left the first
    // goes at once, with one left the read waits for `pause`, and with none left it returns 0 for
    // the end. The vector is shared because the reading function is copyable and its copies must
    // agree on what is left.
    auto blocks = std::make_shared<std::vector<std::string>>(std::vector{std::move(second), std::move(first)});
    source->read = [blocks, pause](std::string& out, std::size_t) -> Task<std::expected<std::size_t, BodyReadError>> {
        if (blocks->empty()) co_return 0;
        if (blocks->size() == 1) {
            asio::steady_timer wait(co_await asio::this_coro::executor, pause);
            co_await wait.async_wait(asio::use_awaitable);
        }
        out += blocks->back();
        blocks->pop_back();
        co_return out.size();
    };
    return source;
}

// Waiting for a streamed body's blocks is the client's time, not the
// exchange's: a body that pauses past the whole limit still goes, and its
// answer is read in full.
TEST(LoopbackClient, TimeSpentWaitingForAStreamedBodyDoesNotCount) {
    Backend backend;
    auto request = get(backend.port(), "/echo");
    request.method = "PUT";
    const std::string first(64 * 1024, 'a');
    // The pause of 4 s is twice the 2 s allowed in total, so if waiting for the body counted, the
    // exchange would end before the second block was sent.
    request.body_stream = pausing_body(first, "and the rest", 4s);
    LoopbackLimits limits;
    limits.total = 2s;
    auto got = fetch(request, limits);
    ASSERT_TRUE(got.head) << got.head.error().message;
    EXPECT_FALSE(got.body_error) << got.body_error->message;
    EXPECT_TRUE(got.body.ends_with("\n\n" + first + "and the rest"));
}

TEST(LoopbackClient, TheTotalTimeEndsALongBodyAfterItsFirstBytes) {
    Backend backend;
    LoopbackLimits limits;
    limits.total = 500ms;
    auto endless = fetch(get(backend.port(), "/endless"), limits);
    // The limit goes on counting after the head has been handed out. It therefore shows as a
    // body_error next to the "first" already received, not as a missing head.
    ASSERT_TRUE(endless.head);
    EXPECT_EQ(endless.body, "first");
    ASSERT_TRUE(endless.body_error);
}

// Our server answers "100 Continue" when the handler starts reading the body
// of a request that expects it, before the answer itself.
TEST(LoopbackClient, AnInterimAnswerIsNeverTheAnswerOfItsOwnOrOfALaterRequest) {
    Backend backend;
    auto request = get(backend.port(), "/echo?n=expect");
    request.method = "POST";
    request.headers.add("expect", "100-continue");
    request.body = held(std::string(2048, 'x'));
    auto answers = test::run_task([&]() -> Task<std::vector<std::string>> {
        std::vector<std::string> seen;
        // One context throughout: later requests take the connection the first one leaves.
        for (int n = 0; n <= 10; ++n) {
            // Round 0 sends the POST that expects an interim answer; rounds 1 to 10 replace it
            // with plain GETs, each with its own number.
            if (n > 0) request = get(backend.port(), "/echo?n=" + std::to_string(n));
            auto exchange = co_await LoopbackExchange::start(request, {});
            if (!exchange) {
                seen.push_back("failed: " + exchange.error().message);
                continue;
            }
            std::string body;
            // The body is read to its end because a connection can take another request only after
            // the previous answer is complete. The exchange goes out of scope at the end of the
            // round, before the next one starts.
            while (true) {
                auto got = co_await (*exchange)->read_some(body);
                if (!got || *got == 0) break;
            }
            // Status and echoed request line together show a mix-up: an interim answer taken for
            // the real one would show 100, and answers shifted by one would show the number of an
            // earlier request.
            seen.push_back(std::to_string((*exchange)->head().status) + " " + body.substr(0, body.find('\n')));
        }
        co_await close_pool();
        co_return seen;
    });
    std::vector<std::string> expected = {"200 POST /echo?n=expect"};
    for (int n = 1; n <= 10; ++n) expected.push_back("200 GET /echo?n=" + std::to_string(n));
    EXPECT_EQ(answers, expected);
}

// A body streamed past its first block is gone by the time the redirect
// comes: that redirect is the answer. One that fits its first block is sent
// again.
TEST(LoopbackClient, ARedirectThatKeepsTheBodyIsFollowedOnlyWhileTheBodyIsHeld) {
    Backend backend;
    auto held = get(backend.port(), "/moved");
    held.method = "PUT";
    // The whole body fits the first block, so the client still has it when the 307 comes. Unlike
    // the 303, a 307 keeps the method and the body, hence "PUT /echo" with "small" at the end.
    held.body_stream = streamed("small");
    auto followed = fetch(held);
    ASSERT_TRUE(followed.head) << followed.head.error().message;
    EXPECT_TRUE(followed.body.starts_with("PUT /echo\n")) << followed.body;
    EXPECT_TRUE(followed.body.ends_with("\n\nsmall"));

    auto large = get(backend.port(), "/moved");
    large.method = "PUT";
    large.body_stream = streamed(std::string(1 << 20, 'x'));
    auto answered = fetch(large);
    ASSERT_TRUE(answered.head) << answered.head.error().message;
    // With 1 MiB the first bytes are no longer there to repeat, so the caller gets the 307 and its
    // location instead of an error or a request with a cut body.
    EXPECT_EQ(answered.head->status, 307u);
    EXPECT_EQ(answered.head->headers.get("location"), "/echo");
}

// Each case leaves the connection of a request idle in the pool; the service
// must see this side close it.
TEST(LoopbackPool, IdleConnectionsCloseAfterTheirTimeOnTheServicesCloseAndPastThePoolsBound) {
    using Manner = test::KeepAliveService::Manner;
    struct Case {
        const char* what;
        std::chrono::milliseconds idle;
        std::size_t max_idle;
        Manner manner;
        bool then_another_port;
    };
    // In each case one cause alone can close the connection: an idle time of 1 h rules out the
    // clock, and a bound of 32 rules out the count.
    const Case cases[] = {
        {"idle past its time", 50ms, 32, Manner::keep, false},
        {"closed by its service", 1h, 32, Manner::close_after_answer, false},
        {"the longest idle, past the bound of all ports together", 1h, 1, Manner::keep, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A context per case keeps connections of one case out of the next. Its thread goes on
        // running after fetch_on returns, so timers and the service's close are still noticed.
        test::IoThreads io(1);
        test::KeepAliveService service(c.manner);
        test::KeepAliveService other;
        LoopbackLimits limits;
        limits.idle = c.idle;
        limits.max_idle = c.max_idle;
        EXPECT_EQ(fetch_on(io, get(service.port(), "/"), limits), "GET 0");
        // The first connection is idle when this one joins it, which makes two against a bound of
        // one. The one idle for longer, to `service`, has to go, although the newer one belongs to
        // a different port.
        if (c.then_another_port) EXPECT_EQ(fetch_on(io, get(other.port(), "/"), limits), "GET 0");
        EXPECT_TRUE(service.wait_closed_by_clients(1)) << "the idle connection stayed open";
    }
}

// The service reads the second request of each connection whole and closes
// it, answering nothing: it may have acted on it. Only a request that is safe
// to repeat goes once more on a new connection, and only while every byte of
// it can be sent again: a body streamed past its first block cannot.
TEST(LoopbackPool, ARequestReadByAServiceThatThenClosedGoesAgainOnlyWhenSafeToRepeat) {
    struct Case {
        const char* what;
        std::string method;
        bool idempotency_key;
        std::string body;
        bool streamed;
        std::string answer;
    };
    // At 1 MiB the body is larger than the first block the client holds on to.
    const std::string large(1 << 20, 'x');
    // The number in an expected answer matches the length of the body: "{}" gives "POST 2" and
    // "abc" gives "PUT 3". It thus also shows that the repeated request carried its body whole.
    const std::vector<Case> cases = {
        {"GET", "GET", false, "", false, "GET 0"},
        {"OPTIONS", "OPTIONS", false, "", false, "OPTIONS 0"},
        {"POST", "POST", false, "{}", false, "failed: error reading response"},
        {"PATCH streamed within its first block", "PATCH", false, "abc", true, "failed: error reading response"},
        {"POST with an Idempotency-Key", "POST", true, "{}", false, "POST 2"},
        {"PUT with an Idempotency-Key, streamed within its first block", "PUT", true, "abc", true, "PUT 3"},
        {"PUT with an Idempotency-Key, streamed past its first block", "PUT", true, large, true,
         "failed: error reading response"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::IoThreads io(1);
        test::KeepAliveService service(test::KeepAliveService::Manner::drop_second);
        // Leaves an idle connection in the pool. The request below then is the second one on it,
        // which is the one the service drops.
        ASSERT_EQ(fetch_on(io, get(service.port(), "/first")), "GET 0");
        auto request = get(service.port(), "/second");
        request.method = c.method;
        if (c.idempotency_key) request.headers.add("Idempotency-Key", "8e03978e");
        if (c.streamed)
            request.body_stream = streamed(c.body);
        else
            request.body = held(c.body);
        auto answer = fetch_on(io, request);
        // Compares only the beginning, since an error's text may go on after the expected words.
        EXPECT_EQ(answer.substr(0, c.answer.size()), c.answer) << answer;
        // One connection means the request was not repeated, as both used the same one; a repeat
        // needs a new one, which makes two.
        EXPECT_EQ(service.connections(), c.answer.starts_with("failed") ? 1 : 2);
    }
}

TEST(LoopbackClient, NothingListeningIsAConnectFailureNamingTheUrl) {
    std::uint16_t port = 0;
    {
        platform::Fd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // The zeroed address leaves the port at 0, so bind lets the kernel choose a free one and
        // getsockname reads it back. Closing the socket at the end of the block leaves a port
        // where a connection is refused.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ASSERT_EQ(::bind(probe.get(), reinterpret_cast<sockaddr*>(&addr), len), 0);
        ASSERT_EQ(::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
        port = ntohs(addr.sin_port);
    }  // bound, never listening, now closed
    auto got = fetch(get(port, "/"));
    ASSERT_FALSE(got.head);
    EXPECT_TRUE(got.head.error().connect_failed);
    EXPECT_EQ(got.head.error().message,
              "error sending request for url (http://127.0.0.1:" + std::to_string(port) + "/)");
}

TEST(SamePortRedirect, StaysOnTheTargetPort) {
    EXPECT_EQ(same_port_redirect("/a?b", 3000), "/a?b");
    EXPECT_EQ(same_port_redirect("http://127.0.0.1:3000", 3000), "/");
    EXPECT_EQ(same_port_redirect("http://127.0.0.1:3000?q", 3000), "/?q");
    EXPECT_EQ(same_port_redirect("http://127.0.0.1:3000/x", 3000), "/x");
    // Port 30001 begins with the digits of 3000, so comparing a prefix is not enough.
    // "//evil.example/x" starts with a slash but names a host. "localhost" and a path without a
    // leading slash count as elsewhere too.
    for (auto away : {"//evil.example/x", "http://127.0.0.1:30001/x", "http://127.0.0.1:3001/",
                      "https://127.0.0.1:3000/", "http://localhost:3000/", "relative/path", ""})
        EXPECT_EQ(same_port_redirect(away, 3000), "") << away;
}

}  // namespace
}  // namespace kestrova::http
