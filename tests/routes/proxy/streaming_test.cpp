#include <gtest/gtest.h>

#include <future>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "routes/proxy/forwarding_server.hpp"
#include "support/raw_http.hpp"
#include "support/test_server.hpp"
#include "util/use_tuple.hpp"

namespace kestrova::test {
namespace {

using namespace std::chrono_literals;

std::string fw(const TestServer& target, std::string_view path) {
    return "/fw/" + std::to_string(target.port()) + std::string(path);
}

// Completes once `released` is ready, looking on the executor so that no thread blocks.
Task<void> until_released(std::shared_future<void> released) {
    asio::steady_timer pause(co_await asio::this_coro::executor);
    while (released.wait_for(0s) != std::future_status::ready) {
        pause.expires_after(2ms);
        co_await pause.async_wait(util::use_tuple);
    }
}

// Reads the body as it comes and answers how much came and how it was
// framed; `first_half` is kept once `half_bytes` have come.
http::Handler counting_service(std::shared_ptr<std::promise<void>> first_half, std::size_t half_bytes) {
    http::Router r;
    r.fallback([first_half, half_bytes](http::Request& req) -> Task<http::Response> {
        std::size_t total = 0;
        std::string part;
        for (bool told = false; req.body;) {
            part.clear();
            auto got = co_await req.body->read(part, 64 * 1024);
            if (!got) co_return http::text(400, got.error().reason);
            if (*got == 0) break;
            total += *got;
            if (!told && total >= half_bytes) {
                told = true;
                first_half->set_value();
            }
        }
        const auto length = req.header("content-length");
        const std::string framing = req.header("transfer-encoding") ? std::string("chunked")
                                    : length                        ? "length " + std::string(*length)
                                                                    : std::string("none");
        co_return http::text(200, std::to_string(total) + " bytes, " + framing);
    });
    return std::move(r).handler();
}

std::string chunk(const std::string& bytes) {
    char size[24];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    return size + bytes + "\r\n";
}

// The target has the first half of the body before the browser sends the
// second: nothing waits for the whole body, with a length or chunked.
TEST(ProxyStreaming, ARequestBodyReachesTheTargetAsItArrives) {
    const std::size_t half = 300 * 1024;
    const std::string first(half, 'a');
    const std::string second(half, 'b');
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "with a length");
        auto first_half = std::make_shared<std::promise<void>>();
        auto reached = first_half->get_future();
        TestServer target(counting_service(first_half, half));
        auto proxy = forwarding_server();
        RawConnection browser(proxy->port());
        const std::string framing = chunked ? "Transfer-Encoding: chunked\r\n"
                                            : "Content-Length: " + std::to_string(2 * half) + "\r\n";
        ASSERT_TRUE(browser.send("POST " + fw(target, "/upload") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + framing +
                                 "Connection: close\r\n\r\n" + (chunked ? chunk(first) : first)));
        ASSERT_EQ(reached.wait_for(30s), std::future_status::ready) << "the target waited for the whole body";
        ASSERT_TRUE(browser.send(chunked ? chunk(second) + "0\r\n\r\n" : second));
        ASSERT_TRUE(browser.read_until_closed());
        const auto& answer = browser.received();
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
        const std::string seen = std::to_string(2 * half) + " bytes, " +
                                 (chunked ? std::string("chunked") : "length " + std::to_string(2 * half));
        EXPECT_TRUE(answer.ends_with("\r\n\r\n" + seen)) << answer;
    }
}

// A body without a length is held to the limit as it streams.
TEST(ProxyStreaming, AChunkedBodyOverTheLimitIsRefused) {
    struct Case {
        std::size_t bytes;
        std::string answer;
    };
    const Case cases[] = {
        {1000, "1000 bytes, chunked"},
        {1001, "Failed to read request body: length limit exceeded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        TestServer target(counting_service(std::make_shared<std::promise<void>>(), std::size_t(-1)));
        routes::proxy::ProxyContext ctx;
        ctx.body_limit = 1000;
        auto proxy = forwarding_server(ctx);
        RawConnection browser(proxy->port());
        ASSERT_TRUE(browser.send("POST " + fw(target, "/upload") +
                                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n"
                                 "Connection: close\r\n\r\n" +
                                 chunk(std::string(c.bytes / 2, 'x')) + chunk(std::string(c.bytes - c.bytes / 2, 'y')) +
                                 "0\r\n\r\n"));
        ASSERT_TRUE(browser.read_until_closed());
        EXPECT_TRUE(browser.received().ends_with("\r\n\r\n" + c.answer)) << browser.received();
    }
}

// The second request is written while the first one's answer is still
// streaming from the target: both are answered, in order.
TEST(ProxyStreaming, ARequestPipelinedBehindAStreamedAnswerIsAnswered) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    http::Router r;
    r.route("/slow").get([released](http::Request&) -> Task<http::Response> {
        http::Response answer;
        answer.body = http::StreamBody{std::nullopt, [released](http::BodyWriter& out) -> Task<void> {
                                           if (!co_await out.write("first;")) co_return;
                                           co_await until_released(released);
                                           co_await out.write("last;");
                                       }};
        co_return answer;
    });
    r.route("/echo").get([](http::Request&) -> Task<http::Response> { co_return http::text(200, "echo"); });
    TestServer target(std::move(r).handler());
    auto proxy = forwarding_server();
    RawConnection browser(proxy->port());
    ASSERT_TRUE(browser.send("GET " + fw(target, "/slow") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(browser.read_until("first;"));
    ASSERT_TRUE(
        browser.send("GET " + fw(target, "/echo") + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    release.set_value();
    ASSERT_TRUE(browser.read_until_closed());
    const auto& answers = browser.received();
    const auto first_end = answers.find("last;\r\n0\r\n\r\n");
    ASSERT_NE(first_end, std::string::npos) << answers;
    const auto second = answers.substr(first_end + 12);
    EXPECT_TRUE(second.starts_with("HTTP/1.1 200 OK\r\n")) << answers;
    EXPECT_TRUE(second.ends_with("\r\n\r\necho")) << answers;
}

// A client that asks for a long answer and reads none of it: the time limit
// ends the exchange, the write to the client included, and both connections
// close.
TEST(ProxyStreaming, TheTimeLimitEndsAnAnswerTheClientDoesNotRead) {
    auto ended = std::make_shared<std::promise<void>>();
    auto target_ended = ended->get_future();
    http::Router r;
    r.route("/big").get([ended](http::Request&) -> Task<http::Response> {
        http::Response answer;
        answer.body = http::StreamBody{std::nullopt, [ended](http::BodyWriter& out) -> Task<void> {
                                           struct Report {
                                               std::shared_ptr<std::promise<void>> ended;
                                               ~Report() { ended->set_value(); }
                                           } report{ended};
                                           const std::string block(64 * 1024, 'z');
                                           while (co_await out.write(block)) {
                                           }
                                       }};
        co_return answer;
    });
    TestServer target(std::move(r).handler());
    routes::proxy::ProxyContext ctx;
    ctx.limits.total = 1s;
    auto proxy = forwarding_server(ctx);
    RawConnection browser(proxy->port(), 4096);
    ASSERT_TRUE(browser.send("GET " + fw(target, "/big") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_EQ(target_ended.wait_for(30s), std::future_status::ready) << "the target's connection stayed open";
    EXPECT_TRUE(browser.read_until_closed()) << "the client's connection stayed open";
    EXPECT_TRUE(browser.received().starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_FALSE(browser.received().ends_with("0\r\n\r\n")) << "a cut answer looks complete";
}

}  // namespace
}  // namespace kestrova::test
