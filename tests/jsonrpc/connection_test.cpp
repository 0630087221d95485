/*
 * Drives a JSON-RPC connection over two pipes, with the test playing the other side. Peer holds
 * the test's pipe ends and hands the other two to the connection; the ConnectionTest fixture runs
 * that connection on its own I/O executor while the test thread writes lines and blocks on the
 * replies. Handlers are registered before start() sets the read loop going. Most checks compare
 * whole reply lines as text, so the order of members in the output counts too.
 */
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <future>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include "jsonrpc/connection.hpp"
#include "support/io_threads.hpp"
#include "util/cancellation_token.hpp"

namespace kestrova::jsonrpc {
namespace {

using test::IoThreads;
using test::spawn_future;

// The far end of a connection: the test writes the peer's lines and reads
// what the connection sends, with a generous limit so a broken connection
// fails the test instead of hanging it.
class Peer {
public:
    // Pipe a carries lines to the connection and b carries its output back; in each, index 0 is
    // the read end and 1 the write end.
    Peer() {
        int a[2], b[2];
        EXPECT_EQ(::pipe2(a, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(b, O_CLOEXEC), 0);
        to_connection_ = a[1];
        connection_in_ = a[0];
        from_connection_ = b[0];
        connection_out_ = b[1];
    }
    // Closes the test's two ends only. The other two belong to the stream descriptors made in
    // connect, which therefore may be called once per Peer.
    ~Peer() {
        close_writer();
        ::close(from_connection_);
    }
    void write_line(const std::string& line) {
        std::string all = line + "\n";
        // A line larger than the pipe's buffer blocks here until the connection reads, so start()
        // has to come first.
        ASSERT_EQ(::write(to_connection_, all.data(), all.size()), static_cast<ssize_t>(all.size()));
    }
    // Gives the connection end of input. The -1 left behind lets the destructor call this again
    // without closing a reused descriptor.
    void close_writer() {
        if (to_connection_ >= 0) ::close(std::exchange(to_connection_, -1));
    }
    // The next line the connection wrote, or "" after 20 s without one.
    std::string read_line() {
        for (;;) {
            // One read can bring several lines or part of one; what follows the newline stays
            // buffered for the next call.
            if (auto nl = buffered_.find('\n'); nl != std::string::npos) {
                std::string line = buffered_.substr(0, nl);
                buffered_.erase(0, nl + 1);
                return line;
            }
            pollfd p{from_connection_, POLLIN, 0};
            if (::poll(&p, 1, 20000) <= 0) return "";
            char buf[65536];
            ssize_t n = ::read(from_connection_, buf, sizeof buf);
            if (n <= 0) return "";
            buffered_.append(buf, static_cast<std::size_t>(n));
        }
    }
    Json read_json() { return Json::parse(read_line()); }

    // The small line limit lets the tests exceed it with 5000 characters.
    std::shared_ptr<Connection> connect(asio::any_io_executor ex, std::size_t max_line = 1024) {
        Connection::Options options{"test", max_line, {}, {}};
        return Connection::create(asio::posix::stream_descriptor(ex, connection_in_),
                                  asio::posix::stream_descriptor(ex, connection_out_), options);
    }

private:
    int to_connection_, connection_in_, from_connection_, connection_out_;
    std::string buffered_;
};

class ConnectionTest : public ::testing::Test {
protected:
    IoThreads io{1};
    Peer peer;
    // Built from io and peer, so both must be declared above it; members are destroyed in reverse
    // order, the fixture's hold on the connection before either of them.
    std::shared_ptr<Connection> connection = peer.connect(io.executor());
    std::future<std::expected<void, boost::system::error_code>> running;

    void start() {
        running = spawn_future(io.executor(), [c = connection]() { return c->run(); });
    }
    // Runs f on the connection's executor and waits for it, which is why capturing by reference
    // works. Called from a lone I/O thread it would wait forever for work queued behind itself.
    template <class F>
    void on_io(F f) {
        std::promise<void> done;
        asio::post(io.executor(), [&] {
            f();
            done.set_value();
        });
        done.get_future().wait();
    }
};

TEST_F(ConnectionTest, AnswersRequestsWithResultsAndProtocolErrors) {
    connection->on_request("echo", [](Json params) -> Task<std::expected<Json, Error>> { co_return params; });
    connection->on_request(
        "refuse", [](Json) -> Task<std::expected<Json, Error>> { co_return std::unexpected(Error::invalid_params()); });
    start();
    peer.write_line(R"({"jsonrpc":"2.0","id":1,"method":"echo","params":{"b":1,"a":2}})");
    // The params come back with b before a, so member order is kept. Ids return in the type they
    // came in, here a number and below a string.
    EXPECT_EQ(peer.read_line(), R"({"jsonrpc":"2.0","id":1,"result":{"b":1,"a":2}})");
    peer.write_line(R"({"jsonrpc":"2.0","id":"x","method":"refuse","params":{}})");
    EXPECT_EQ(peer.read_line(), R"({"jsonrpc":"2.0","id":"x","error":{"code":-32602,"message":"Invalid params"}})");
    peer.write_line(R"({"jsonrpc":"2.0","id":2,"method":"nope","params":{}})");
    EXPECT_EQ(peer.read_line(), R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not found"}})");
}

TEST_F(ConnectionTest, BadInputIsAnsweredAndTheConnectionGoesOn) {
    connection->on_request("echo", [](Json params) -> Task<std::expected<Json, Error>> { co_return params; });
    start();
    struct Case {
        std::string line;
        std::string answer;  // "" when nothing is answered
    };
    // The id is repeated when a request can be made out, as with 4, and is null otherwise. The 200
    // nested brackets are valid JSON and shorter than the line limit, yet are refused for their
    // depth; the 5000 and 300000 character lines go over the limit of 1024.
    const Case cases[] = {
        {"{not json", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
        {"[1,2]", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})"},
        {R"({"id":3})", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})"},
        {R"({"id":4,"method":7})", R"({"jsonrpc":"2.0","id":4,"error":{"code":-32600,"message":"Invalid Request"}})"},
        {std::string(200, '[') + std::string(200, ']'),
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
        {std::string(5000, 'x'), R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
        {std::string(300000, 'y'), R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
        {R"({"jsonrpc":"2.0","id":99,"result":{}})", ""},       // a reply to nothing
        {R"({"jsonrpc":"2.0","id":98,"error":"broken"})", ""},  // a broken reply
        {"", ""},
    };
    for (const auto& c : cases) {
        peer.write_line(c.line);
        // Silence is not waited for: an unwanted answer would turn up in the next read_line and
        // fail that comparison. The echo after the loop does this for the last rows.
        if (!c.answer.empty()) {
            EXPECT_EQ(peer.read_line(), c.answer) << c.line.substr(0, 40);
        }
    }
    peer.write_line(R"({"jsonrpc":"2.0","id":5,"method":"echo","params":[1]})");
    EXPECT_EQ(peer.read_line(), R"({"jsonrpc":"2.0","id":5,"result":[1]})");
}

TEST_F(ConnectionTest, WaitingRequestDoesNotHoldUpOthersAndReusedIdsAreEachAnswered) {
    // Used as a one-time signal: slow waits on it and fast sets it. If requests ran one after
    // another, fast would never start and the first read_line would give up with an empty string.
    auto gate = std::make_shared<util::CancellationToken>();
    connection->on_request("slow", [gate](Json) -> Task<std::expected<Json, Error>> {
        co_await gate->cancelled();
        co_return Json("slow done");
    });
    connection->on_request("fast", [gate](Json) -> Task<std::expected<Json, Error>> {
        gate->cancel();
        co_return Json("fast done");
    });
    start();
    peer.write_line(R"({"jsonrpc":"2.0","id":7,"method":"slow"})");
    peer.write_line(R"({"jsonrpc":"2.0","id":7,"method":"fast"})");
    // Both requests carry id 7, so the results tell the replies apart; a table keyed by id alone
    // could lose one.
    EXPECT_EQ(peer.read_line(), R"({"jsonrpc":"2.0","id":7,"result":"fast done"})");
    EXPECT_EQ(peer.read_line(), R"({"jsonrpc":"2.0","id":7,"result":"slow done"})");
}

TEST_F(ConnectionTest, NotificationsRunInOrderAndUnknownOnesAreIgnored) {
    std::vector<int> seen;
    connection->on_notification("tick", [&seen](Json params) -> Task<void> {
        seen.push_back(params["n"].get<int>());
        co_return;
    });
    connection->on_request("count", [&seen](Json) -> Task<std::expected<Json, Error>> { co_return Json(seen.size()); });
    start();
    // Any reply to this unknown notification would be read in place of the count below.
    peer.write_line(R"({"jsonrpc":"2.0","method":"_vendor/thing","params":{}})");
    for (int i = 0; i < 50; ++i)
        peer.write_line(R"({"jsonrpc":"2.0","method":"tick","params":{"n":)" + std::to_string(i) + "}}");
    peer.write_line(R"({"jsonrpc":"2.0","id":1,"method":"count"})");
    // The count is sent last and must see all 50 ticks, so notifications are handled before a
    // request that follows them. Its reply also tells the test that the ticks are done.
    EXPECT_EQ(peer.read_line(), R"({"jsonrpc":"2.0","id":1,"result":50})");
    // The handlers fill seen on the I/O executor, so it is read there too.
    on_io([&] {
        for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[i], i);
    });
}

TEST_F(ConnectionTest, OutgoingRequestsGetTheirRepliesAndFailWhenThePeerLeaves) {
    start();
    auto first = spawn_future(io.executor(), [c = connection]() { return c->request("ask", Json{{"q", 1}}); });
    auto second = spawn_future(io.executor(), [c = connection]() {
        return c->request_with_id(Json("flush-1"), "_kestrova/flush", Json::object());
    });
    Json a = peer.read_json();
    Json b = peer.read_json();
    // The two calls are started separately and may be written in either order, so they are sorted
    // by method.
    if (a["method"] != "ask") std::swap(a, b);
    EXPECT_EQ(a["params"], Json({{"q", 1}}));
    EXPECT_EQ(b["id"], "flush-1");
    // request() picks its own id, so the reply copies it from the line received; dump() keeps it
    // valid JSON whether number or string.
    peer.write_line(R"({"jsonrpc":"2.0","id":)" + a["id"].dump() +
                    R"(,"error":{"code":-32000,"message":"no","data":{"x":1}}})");
    auto answer = first.get();
    ASSERT_FALSE(answer);
    // The display text is the message, a colon, then the error's data as JSON indented by two
    // spaces.
    EXPECT_EQ(answer.error().display(), "no: {\n  \"x\": 1\n}");
    peer.close_writer();  // the peer goes away without answering the second call
    auto unanswered = second.get();
    ASSERT_FALSE(unanswered);
    EXPECT_EQ(unanswered.error(), Error::connection_closed());
    // End of input is a normal finish for run(), even though the call still waiting for its reply
    // fails with connection_closed.
    EXPECT_TRUE(running.get().has_value());
}

}  // namespace
}  // namespace kestrova::jsonrpc
