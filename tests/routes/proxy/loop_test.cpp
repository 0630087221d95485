/*
 * Checks that the server does not forward requests to itself, whether directly or by way of
 * another port. A relay on a thread of its own stands for that other port and hands each
 * connection back to the application. Such requests must look like requests to a port that
 * refuses: the tests compare the answer text, the number of open descriptors and, for WebSockets,
 * the close event and the log line.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/test_app.hpp"
#include "util/use_tuple.hpp"
#include "ws_peers.hpp"

namespace kestrova::test {
namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

// The iterator's own descriptor is counted too, but in every call, so it cancels out when two
// counts are compared.
std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Passes every connection made to its port on to `to`, byte for byte: a
// second hop between a forwarded request and this server.
class TcpRelay {
public:
    // The acceptor is already listening when this body runs, so a connection made before the
    // thread starts simply waits.
    explicit TcpRelay(std::uint16_t to) : to_(to) {
        asio::co_spawn(ioc_, accept(), asio::detached);
        thread_ = std::thread([this] { ioc_.run(); });
    }
    // The thread is joined before the members are destroyed, so no coroutine is still running on
    // them.
    ~TcpRelay() {
        ioc_.stop();
        thread_.join();
    }
    std::uint16_t port() const { return port_; }

private:
    Task<void> accept() {
        for (;;) {
            auto [ec, in] = co_await acceptor_.async_accept(util::use_tuple);
            if (ec) co_return;
            // Each connection gets a coroutine of its own, so a second hop can be accepted while
            // the first is still open.
            asio::co_spawn(ioc_, relay(std::move(in)), asio::detached);
        }
    }
    Task<void> relay(tcp::socket in) {
        tcp::socket out(ioc_);
        auto [ec] = co_await out.async_connect({asio::ip::address_v4::loopback(), to_}, util::use_tuple);
        // The pair ends as soon as one direction does and the other is cancelled. Both sockets
        // then close with this coroutine, so neither side is left holding a connection.
        if (!ec) co_await (pipe(in, out) || pipe(out, in));
    }
    // The references stay valid because relay() owns both sockets and waits for the pipes. End of
    // stream arrives as a read error and ends the loop.
    static Task<void> pipe(tcp::socket& from, tcp::socket& to) {
        std::array<char, 16 * 1024> bytes;
        for (;;) {
            auto [read_error, n] = co_await from.async_read_some(asio::buffer(bytes), util::use_tuple);
            if (read_error) co_return;
            auto [write_error, m] = co_await asio::async_write(to, asio::buffer(bytes, n), util::use_tuple);
            if (write_error) co_return;
        }
    }

    std::uint16_t to_;
    asio::io_context ioc_;
    // Port 0 lets the system choose a free one. The next member reads it back, so it has to be
    // declared after this one.
    tcp::acceptor acceptor_{ioc_, {asio::ip::address_v4::loopback(), 0}};
    std::uint16_t port_ = acceptor_.local_endpoint().port();
    std::thread thread_;
};

std::string refused(std::uint16_t port, const std::string& target) {
    return "localhost target is not reachable: error sending request for url (http://127.0.0.1:" +
           std::to_string(port) + target + ")";
}

// Each request would come back to this server, again and again, were it
// forwarded: it is answered at once, as a port that refuses, and holds nothing.
TEST(ForwardingLoop, ARequestThatWouldComeBackIsNeverForwarded) {
    TestApp app;
    TcpRelay relay(app.port());
    const auto own = std::to_string(app.port());
    const auto hop = std::to_string(relay.port());
    struct Case {
        std::string name;
        std::string target;
        HeaderList headers;
        std::string answer;
    };
    // In the path case with two hops, the first forward reaches the relay as "/fw/" + hop +
    // "/health". It comes back marked and is refused there, which is why the answer names only
    // "/health". In the Referer cases "/x" names no port, so the port is taken from the referring
    // page; the Host header is set to the relay's so that the page counts as the same origin.
    const std::vector<Case> cases = {
        {"own port in the path", "/fw/" + own + "/health", {}, refused(app.port(), "/health")},
        {"own port in the Referer",
         "/x",
         {{"referer", "http://127.0.0.1:" + own + "/fw/" + own + "/"}},
         refused(app.port(), "/x")},
        // The relay passes the request back with the proxy's mark on it.
        {"a second hop in the path", "/fw/" + hop + "/fw/" + hop + "/health", {}, refused(relay.port(), "/health")},
        {"a second hop in the Referer",
         "/x",
         {{"host", "127.0.0.1:" + hop}, {"referer", "http://127.0.0.1:" + hop + "/fw/" + hop + "/"}},
         refused(relay.port(), "/x")},
        {"a request that says it came through the proxy",
         "/fw/" + hop + "/health",
         {{"x-kestrova-forwarded", "1"}},
         refused(relay.port(), "/health")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = app.client();
        // A plain request goes first, so that whatever it opens is already in the count taken
        // next.
        ASSERT_EQ(client.get("/health").status, 200u);
        const auto before = open_descriptors();
        auto answer = client.get(c.target, c.headers);
        EXPECT_EQ(answer.status, 502u);
        EXPECT_EQ(answer.body, c.answer);
        // At most the kept-alive connection to the relay and the relay's own two.
        EXPECT_TRUE(eventually([&] { return open_descriptors() <= before + 4; }))
            << before << " descriptors before, " << open_descriptors() << " after";
    }
}

// Each Referer misses in one way: a foreign host, another scheme and port, the prefix only in the
// query, or the prefix not at the start of the path. The body "web client" shows that the request
// was not forwarded.
TEST(ForwardingLoop, OnlyAPageOfThisServersOwnOriginLeadsTheFallback) {
    TestApp app;
    const auto own_origin = "http://127.0.0.1:" + std::to_string(app.port());
    const std::vector<std::string> referers = {"http://evil.example/fw/" + std::to_string(app.port()) + "/",
                                               "http://evil.example/fw/3000/", "https://127.0.0.1:1/fw/3000/",
                                               own_origin + "/?next=/fw/3000", own_origin + "/app/fw/3000/"};
    for (const auto& referer : referers) {
        SCOPED_TRACE(referer);
        EXPECT_EQ(app.client().get("/x", {{"referer", referer}}).body, "web client");
    }
}

// The handshake succeeds and the socket is then closed without a code, while the log reports a
// refused connection to the address without its prefix.
TEST(ForwardingLoop, AWebSocketToThisServersOwnPortEndsAsARefusedOne) {
    TestApp app;
    LogCapture log("error");
    const auto url = "ws://127.0.0.1:" + std::to_string(app.port()) + "/ws";
    auto browser = WsPeer::connect(app.port(), "/fw/" + std::to_string(app.port()) + "/ws", {});
    ASSERT_TRUE(browser->wait_for("end"));
    EXPECT_EQ(browser->events(), (std::vector<std::string>{"close:none", "end"}));
    EXPECT_EQ(log.with("[proxy-ws] failed to connect to " + url + ": connection failed: Connection refused").size(), 1u)
        << ::testing::PrintToString(log.all());
}

}  // namespace
}  // namespace kestrova::test
