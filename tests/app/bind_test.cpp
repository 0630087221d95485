/*
 * Tests how the listener finds a port: it takes the requested one, moves up through a window of
 * following ports, and at last accepts whatever the system hands out. The tests open real sockets
 * on loopback, and acceptors from occupy() stand in the way where a port has to be in use. The
 * text printed to the stream is compared in full, because it is how a user learns of a changed
 * port. An address the machine does not have is a different failure and must not start the search.
 */
#include "app/bind.hpp"

#include <sstream>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

namespace kestrova::app {
namespace {

using asio::ip::tcp;

// Holds a port on 127.0.0.1 the way another program would.
std::optional<tcp::acceptor> occupy(asio::io_context& io, std::uint16_t port) {
    // Each step runs only when the one before it succeeded, so any failure, such as a port already
    // in use, ends in nullopt. The returned acceptor owns the port and frees it when destroyed.
    // Port 0 lets the system choose.
    tcp::acceptor a(io);
    boost::system::error_code ec;
    a.open(tcp::v4(), ec);
    if (!ec) a.bind({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (!ec) a.listen(16, ec);
    if (ec) return std::nullopt;
    return a;
}

// The second argument is added to the base: 65500 + 35 is 65535, while 65500 + 36 would be 65536,
// which wraps to 0 in 16 bits, so the sum is capped.
TEST(PortWindow, CapsAt65535) {
    EXPECT_EQ(window_port(3100, 0), 3100);
    EXPECT_EQ(window_port(3100, 100), 3200);
    EXPECT_EQ(window_port(65500, 35), 65535);
    EXPECT_EQ(window_port(65500, 36), 65535);
    EXPECT_EQ(window_port(65535, 100), 65535);
}

TEST(BindListener, FreeBasePortPrintsNothing) {
    asio::io_context io;
    std::ostringstream out;
    auto bound = bind_listener(io.get_executor(), "127.0.0.1", 0, out);
    ASSERT_TRUE(bound) << bound.error().message;
    EXPECT_NE(bound->port, 0);  // the port the system picked, not 0
    EXPECT_EQ(bound->acceptor.local_endpoint().port(), bound->port);
    EXPECT_EQ(out.str(), "");
}

// `taken` has to live until bind_listener returns, or the base port would be free again.
TEST(BindListener, TakenBasePortMovesOn) {
    asio::io_context io;
    auto taken = occupy(io, 0);
    ASSERT_TRUE(taken);
    std::uint16_t base = taken->local_endpoint().port();

    std::ostringstream out;
    auto bound = bind_listener(io.get_executor(), "127.0.0.1", base, out);
    ASSERT_TRUE(bound) << bound.error().message;
    // Not compared with base + 1, since some other program may hold that port too.
    EXPECT_GT(bound->port, base);
    EXPECT_EQ(out.str(),
              "Port " + std::to_string(base) + " in use, using port " + std::to_string(bound->port) + " instead\n");
}

TEST(BindListener, WholeWindowTakenFallsBackToAnyPort) {
    // 65500..65535 is the whole window there: the attempts past 35 all retry 65535.
    asio::io_context io;
    std::vector<tcp::acceptor> held;
    // The counter is an int because a 16-bit one would wrap from 65535 to 0 and the loop would not
    // end. A port that occupy() cannot get is in use already, which serves the test as well.
    for (int p = 65500; p <= 65535; ++p)
        if (auto a = occupy(io, static_cast<std::uint16_t>(p))) held.push_back(std::move(*a));

    std::ostringstream out;
    auto bound = bind_listener(io.get_executor(), "127.0.0.1", 65500, out);
    ASSERT_TRUE(bound) << bound.error().message;
    EXPECT_EQ(out.str(), "Ports 65500\u201365535 unavailable, OS assigned port " + std::to_string(bound->port) + "\n");
}

TEST(BindListener, HostNotOnThisMachineStops) {
    asio::io_context io;
    std::ostringstream out;
    auto bound = bind_listener(io.get_executor(), "192.0.2.1", 3100, out);
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error().message, "Failed to bind to 192.0.2.1:3100: Cannot assign requested address (os error 99)");
    EXPECT_EQ(out.str(), "");
}

TEST(BindListener, HostNamesAndBracketedAddressesResolve) {
    asio::io_context io;
    std::ostringstream out;
    auto by_name = bind_listener(io.get_executor(), "localhost", 0, out);
    ASSERT_TRUE(by_name) << by_name.error().message;
    EXPECT_TRUE(by_name->acceptor.local_endpoint().address().is_loopback());

    auto bracketed = bind_listener(io.get_executor(), "[127.0.0.1]", 0, out);
    ASSERT_TRUE(bracketed) << bracketed.error().message;
}

TEST(AddressText, JoinsHostAndPort) { EXPECT_EQ(address_text("0.0.0.0", 3100), "0.0.0.0:3100"); }

}  // namespace
}  // namespace kestrova::app
