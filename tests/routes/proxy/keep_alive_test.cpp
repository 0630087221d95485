#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/fd.hpp"
#include "routes/proxy/forwarding_server.hpp"
#include "support/http_client.hpp"
#include "support/raw_http.hpp"
#include "support/test_server.hpp"

namespace kestrova::test {
namespace {

using namespace std::chrono_literals;

// Streams a piece every 50 ms for 20 s. `ended` gets whether it ran to its
// end once it stops, however it stops.
http::Handler streaming_service(std::shared_ptr<std::promise<bool>> ended) {
    http::Router r;
    r.fallback([ended](http::Request&) -> Task<http::Response> {
        http::Response answer;
        answer.body = http::StreamBody{std::nullopt, [ended](http::BodyWriter& out) -> Task<void> {
                                           struct Report {
                                               std::shared_ptr<std::promise<bool>> ended;
                                               bool whole = false;
                                               ~Report() { ended->set_value(whole); }
                                           } report{ended};
                                           asio::steady_timer pause(co_await asio::this_coro::executor);
                                           for (int i = 0; i < 400; ++i) {
                                               if (!co_await out.write("tick\n")) co_return;
                                               pause.expires_after(50ms);
                                               co_await pause.async_wait(asio::use_awaitable);
                                           }
                                           report.whole = true;
                                       }};
        co_return answer;
    });
    return std::move(r).handler();
}

struct Received {
    std::string bytes;
    bool closed = false;  // the server closed the connection (not the wait's own limit)
};

// Sends `request` on a connection of its own and reads until the server closes it.
Received read_until_closed(std::uint16_t port, const std::string& request) {
    platform::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    Received out;
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return out;
    const timeval patience{30, 0};  // only a hang waits this long
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    (void)::write(fd.get(), request.data(), request.size());
    char chunk[4096];
    for (;;) {
        auto n = ::read(fd.get(), chunk, sizeof chunk);
        if (n <= 0) {
            out.closed = n == 0;
            return out;
        }
        out.bytes.append(chunk, static_cast<std::size_t>(n));
    }
}

// Answers each request on a connection of its own and closes it afterwards
// without saying so, as a service does with an idle kept-alive connection.
class ClosingService {
public:
    ClosingService() {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), len);
        ::listen(listener_.get(), 16);
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ClosingService() {
        ::shutdown(listener_.get(), SHUT_RDWR);
        thread_.join();
    }
    std::uint16_t port() const { return port_; }
    int connections() const { return connections_; }

private:
    void serve() {
        for (;;) {
            platform::Fd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (client.get() < 0) return;
            ++connections_;
            std::string request;
            char chunk[1024];
            while (request.find("\r\n\r\n") == std::string::npos) {
                auto n = ::read(client.get(), chunk, sizeof chunk);
                if (n <= 0) break;
                request.append(chunk, static_cast<std::size_t>(n));
            }
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
            (void)::write(client.get(), answer.data(), answer.size());
        }
    }

    platform::Fd listener_{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    std::uint16_t port_ = 0;
    std::atomic<int> connections_ = 0;
    std::thread thread_;
};

TEST(ProxyKeepAlive, ConnectionsToTheServiceAreUsedAgain) {
    http::Router service_routes;
    service_routes.fallback(
        [](http::Request& req) -> Task<http::Response> { co_return http::text(200, std::to_string(req.peer.port)); });
    TestServer service(std::move(service_routes).handler(), 1);
    auto proxy = forwarding_server();
    HttpClient client(proxy->port());
    const auto target = "/fw/" + std::to_string(service.port()) + "/x";
    auto first = client.get(target);
    auto second = client.get(target);
    ASSERT_EQ(first.status, 200u) << first.body;
    ASSERT_EQ(second.status, 200u) << second.body;
    EXPECT_EQ(first.body, second.body);  // the same client port: one connection
}

TEST(ProxyKeepAlive, AConnectionTheServiceClosedIsReplacedUnseen) {
    ClosingService service;
    auto proxy = forwarding_server();
    HttpClient client(proxy->port());
    for (int i = 0; i < 3; ++i) {
        auto answer = client.get("/fw/" + std::to_string(service.port()) + "/x");
        EXPECT_EQ(answer.status, 200u) << answer.body;
        EXPECT_EQ(answer.body, "ok");
    }
    EXPECT_EQ(service.connections(), 3);
}

// The service closes each connection once it has answered, as Node does
// with one kept alive for 5 s: what comes next reaches it on a new
// connection, a request with a body as well as a GET.
TEST(ProxyKeepAlive, RequestsAfterTheServiceClosedItsIdleConnectionReachIt) {
    KeepAliveService service(KeepAliveService::Manner::close_after_answer);
    auto proxy = forwarding_server();
    HttpClient client(proxy->port());
    const auto target = "/fw/" + std::to_string(service.port()) + "/x";
    struct Case {
        std::string method;
        std::optional<std::string> body;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"GET", std::nullopt, "GET 0"}, {"POST", "{\"a\":1}", "POST 7"},
        {"GET", std::nullopt, "GET 0"}, {"PATCH", "abc", "PATCH 3"},
        {"PUT", "", "PUT 0"},           {"DELETE", std::nullopt, "DELETE 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        auto answer = client.send({c.method, target, {}, c.body});
        EXPECT_EQ(answer.status, 200u) << answer.body;
        EXPECT_EQ(answer.body, c.answer);
    }
    EXPECT_EQ(service.connections(), static_cast<int>(cases.size()));
}

// The service reads a POST whole and closes without answering: it may have
// acted on it (a payment), so the POST is not sent again, though its kept-alive
// connection was lost; the browser is told the exchange failed.
TEST(ProxyKeepAlive, APostTheServiceReadAndThenDroppedIsNotSentAgain) {
    KeepAliveService service(KeepAliveService::Manner::drop_second);
    auto proxy = forwarding_server();
    HttpClient client(proxy->port());
    const auto base = "/fw/" + std::to_string(service.port());
    EXPECT_EQ(client.get(base + "/first").body, "GET 0");
    auto paid = client.send({"POST", base + "/pay", {}, "abc"});
    EXPECT_EQ(paid.status, 502u);
    EXPECT_TRUE(paid.body.starts_with("Proxy request failed: error reading response: ")) << paid.body;
    EXPECT_EQ(service.connections(), 1);
}

// The answer cannot be completed once the limit cuts its body: the client's
// connection is closed rather than left waiting, and so is the target's.
TEST(ProxyKeepAlive, AnAnswerCutByTheTimeLimitClosesBothConnections) {
    auto ended = std::make_shared<std::promise<bool>>();
    auto target_stream = ended->get_future();
    TestServer service(streaming_service(ended), 1);
    routes::proxy::ProxyContext ctx;
    ctx.limits.total = 1s;
    auto proxy = forwarding_server(ctx);
    auto got = read_until_closed(
        proxy->port(), "GET /fw/" + std::to_string(service.port()) + "/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(got.closed) << "the answer never ended";
    EXPECT_TRUE(got.bytes.starts_with("HTTP/1.1 200 OK\r\n")) << got.bytes;
    EXPECT_NE(got.bytes.find("tick\n"), std::string::npos);
    EXPECT_FALSE(got.bytes.ends_with("0\r\n\r\n")) << "a cut answer looks complete";
    // The target saw its connection close long before its stream's end.
    ASSERT_EQ(target_stream.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(target_stream.get());
}

}  // namespace
}  // namespace kestrova::test
