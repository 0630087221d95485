#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/fd.hpp"
#include "routes/proxy/register.hpp"
#include "support/http_client.hpp"
#include "support/test_server.hpp"

namespace kestrova::test {
namespace {

std::unique_ptr<TestServer> forwarding_server() {
    http::Router router;
    routes::proxy::add_proxy_routes(router, std::make_shared<const routes::proxy::ProxyContext>());
    return std::make_unique<TestServer>(std::move(router).handler());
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

}  // namespace
}  // namespace kestrova::test
