/*
 * Drives a proxy server with a browser-side WebSocket peer on one end and a small WebSocket
 * service on the other, and checks what each end sees pass through the relay. A test starts the
 * service, then the proxy, and connects to "/fw/<port>/..." so that the proxy dials that service.
 * Both ends note what reaches them as strings such as "text:hello" or "close:4001:bye", and the
 * tests wait for such a string before they take the next step. Because the peers run on other
 * threads, these waits are what gives a test its order. Limits are set through the proxy context
 * handed to the server.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "http/response.hpp"
#include "platform/fd.hpp"
#include "routes/proxy/proxy_routes.hpp"
#include "routes/proxy/register.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_port.hpp"
#include "support/test_server.hpp"
#include "ws_peers.hpp"

namespace kestrova::test {
namespace {

// A loopback port that takes connections into its backlog and never answers.
struct SilentListener {
    platform::Fd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    std::uint16_t port = 0;
    SilentListener() {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), len);
        ::listen(fd.get(), 8);
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
        // The address asks for port 0, so the kernel picks a free one at the bind; it is known
        // only after getsockname has filled the address in again.
        port = ntohs(addr.sin_port);
    }
};

// The proxy routes and the Referer fallback without an access check, with
// limits a test can wait out.
std::unique_ptr<TestServer> proxy_server(routes::proxy::ProxyContext ctx = {}) {
    // The routes and the fallback below hold the same context, so a limit set by a test holds for
    // a socket reached by either way.
    auto shared = std::make_shared<const routes::proxy::ProxyContext>(std::move(ctx));
    http::Router router;
    routes::proxy::add_proxy_routes(router, shared);
    http::Layer no_check = [](http::Request& req, const http::Handler& next) { return next(req); };
    http::Handler web_client = [](http::Request&) -> Task<http::Response> { co_return http::text(200, "web client"); };
    // Takes the paths that match no proxy route, such as "/socket?token=x", where only the Referer
    // tells which port is meant.
    router.fallback(routes::proxy::referer_fallback(shared, no_check, web_client));
    return std::make_unique<TestServer>(std::move(router).handler());
}

std::string lower(std::string s) {
    // The parameter is an unsigned char because tolower is undefined for negative values, which a
    // plain char can hold.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// "GET <target>" and the header names in lower case, sorted, each with its value.
std::pair<std::string, std::vector<std::string>> split_request(const std::string& request) {
    // Undoes the text that describe_request builds. For "GET /ws\nHost: a", start is 7 and end is
    // npos, so the line is "Host: a" and is stored as "host: a". A request without headers has no
    // line break, and the loop is not entered.
    std::vector<std::string> headers;
    std::size_t start = request.find('\n');
    const std::string first = request.substr(0, start);
    while (start != std::string::npos) {
        auto end = request.find('\n', start + 1);
        auto line = request.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
        auto colon = line.find(':');
        // Only the name is lowered, since values such as tokens keep their case. Each line needs a
        // colon: without one, the second substr would be asked to start at npos and would throw.
        headers.push_back(lower(line.substr(0, colon)) + line.substr(colon));
        start = end;
    }
    // Sorting makes the result independent of the order in which the headers were sent, so a test
    // can compare them by index.
    std::sort(headers.begin(), headers.end());
    return {first, headers};
}

// Frames of a browser, masked with a zero key so that the payload reads as it is.
std::string masked_frame(unsigned char opcode, const std::string& payload) {
    // The first byte is the final-frame bit with the opcode, the second the mask bit with the
    // length, then come four key bytes. The length has seven bits here, and 126 and 127 announce a
    // longer length field, so the payload may have 125 bytes at most.
    return std::string{static_cast<char>(0x80 | opcode), static_cast<char>(0x80 | payload.size()), 0, 0, 0, 0} +
           payload;
}

// A browser as Chromium leaves: after `first` and the first message back, it
// sends its close and drops the connection as soon as the close in reply is
// there, with whatever else came unread. True once it has done so.
bool close_and_leave(std::uint16_t port, const std::string& target, const std::string& first, std::uint16_t code,
                     const std::string& reason) {
    platform::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
    // A read that gets nothing for 30 seconds fails, so a silent server makes the function return
    // false and not hang.
    const timeval patience{30, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    const std::string handshake = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                  "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    (void)::write(fd.get(), handshake.data(), handshake.size());
    std::string in;
    // False at the end of the stream, on an error and on the timeout alike; each caller gives up
    // then.
    auto read_more = [&] {
        char chunk[16 * 1024];
        auto n = ::read(fd.get(), chunk, sizeof chunk);
        if (n > 0) in.append(chunk, static_cast<std::size_t>(n));
        return n > 0;
    };
    while (in.find("\r\n\r\n") == std::string::npos)
        if (!read_more()) return false;
    // Only the response header is cut off. Frames that came in the same read stay in the buffer
    // and count as the first bytes below.
    in.erase(0, in.find("\r\n\r\n") + 4);
    const auto text = masked_frame(0x1, first);
    (void)::write(fd.get(), text.data(), text.size());
    // One byte of the first message is enough here; the loop further down reads the frames from
    // their start.
    while (in.empty())
        if (!read_more()) return false;
    // The status goes first, high byte before low: 4001 is 0x0fa1, so the payload starts with 0x0f
    // and 0xa1. With the reason "bye" it has five bytes.
    const auto close = masked_frame(0x8,
                                    std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xff)} + reason);
    (void)::write(fd.get(), close.data(), close.size());
    // The server's frames, unmasked, until the close.
    for (std::size_t at = 0;;) {
        // The position may lie beyond the bytes read so far, since a frame is skipped by its
        // length before its payload has arrived. Reading goes on until the two fixed header bytes
        // of the next frame are there.
        while (in.size() < at + 2)
            if (!read_more()) return false;
        const auto opcode = static_cast<unsigned char>(in[at]) & 0x0f;
        // A value up to 125 is the length itself, 126 says that two length bytes follow, 127 that
        // eight do. A "flood" text has length 5 and header 2, so the next frame starts 7 bytes on.
        std::size_t length = static_cast<unsigned char>(in[at + 1]) & 0x7f;
        std::size_t header = 2;
        if (length >= 126) {
            header = length == 126 ? 4 : 10;
            while (in.size() < at + header)
                if (!read_more()) return false;
            // The length bytes come with the highest first: 0x01 and 0x00 give 1 << 8 | 0, which
            // is 256.
            length = 0;
            for (std::size_t i = 2; i < header; ++i) length = length << 8 | static_cast<unsigned char>(in[at + i]);
        }
        if (opcode == 0x8) return true;  // leaving: the descriptor closes here
        at += header + length;
    }
}

bool contains(const std::vector<std::string>& events, const std::string& event) {
    return std::find(events.begin(), events.end(), event) != events.end();
}

// Matches by prefix, so a close without a status ("close:none") counts as well as one with a code.
bool has_close(const std::vector<std::string>& events) {
    return std::any_of(events.begin(), events.end(), [](const auto& e) { return e.starts_with("close:"); });
}

TEST(WebSocketRelay, TheTargetSeesThePathTheHandshakeHeadersTheOriginAndTheForwardedMarkOnly) {
    WsService service;
    auto app = proxy_server();
    const auto port = std::to_string(service.port());
    const auto own_origin = "http://127.0.0.1:" + std::to_string(app->port());
    struct Case {
        std::string target;
        HeaderList extra;
        std::string request_line;
    };
    // The third target shows that a port with a plus sign and a leading zero is taken as the
    // number, while the escaped space and the bare question mark reach the service unchanged.
    const std::vector<Case> cases = {
        {"/fw/" + port + "/ws?a=1", {}, "GET /ws?a=1"},
        {"/fw/" + port, {}, "GET /"},
        {"/fw/+0" + port + "/a%20b?", {}, "GET /a%20b?"},
        // A forwarded page's socket on an absolute path follows its Referer.
        {"/socket?token=x", {{"referer", own_origin + "/fw/" + port + "/app/"}}, "GET /socket?token=x"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.target);
        // The cookie, the authorization and the subprotocol are sent so that the count of seven
        // below proves that they were held back. The Referer of the last case must not arrive
        // either.
        HeaderList headers = {{"origin", own_origin},
                              {"cookie", "kestrova_session=secret; theme=dark"},
                              {"authorization", "Bearer x"},
                              {"sec-websocket-protocol", "vite-hmr"}};
        headers.insert(headers.end(), c.extra.begin(), c.extra.end());
        auto browser = WsPeer::connect(app->port(), c.target, headers);
        // Waits until the service has switched this connection. It notes a request before it
        // answers, so the entry with the same index is there afterwards.
        ASSERT_NE(service.connection(i), nullptr);
        auto [line, seen] = split_request(service.requests().at(i));
        EXPECT_EQ(line, c.request_line);
        // Stops the test on another count, because the lines below index up to seen[6].
        ASSERT_EQ(seen.size(), 7u) << ::testing::PrintToString(seen);
        EXPECT_EQ(seen[0], "connection: upgrade");
        EXPECT_EQ(seen[1], "host: 127.0.0.1:" + port);
        EXPECT_EQ(seen[2], "origin: " + own_origin);
        // The key is drawn anew for each handshake, so only its name can be compared.
        EXPECT_TRUE(seen[3].starts_with("sec-websocket-key: "));
        EXPECT_EQ(seen[4], "sec-websocket-version: 13");
        EXPECT_EQ(seen[5], "upgrade: websocket");
        EXPECT_EQ(seen[6], "x-kestrova-forwarded: 1");
    }
}

TEST(WebSocketRelay, MessagesPingsAndABrowserCloseGoThroughInOrder) {
    WsService service;
    auto app = proxy_server();
    auto browser = WsPeer::connect(app->port(), "/fw/" + std::to_string(service.port()) + "/ws", {});
    auto* target = service.connection(0);
    ASSERT_NE(target, nullptr);

    browser->send_text("hello");
    // The length is given because the bytes contain a zero, at which a string made from the bare
    // literal would end.
    const std::string bytes("\x01\x00\x02", 3);
    browser->send_binary(bytes);
    ASSERT_TRUE(browser->wait_for("binary:" + bytes));  // the service's echo came back
    browser->ping("abc");
    ASSERT_TRUE(browser->wait_for("pong:abc"));  // the service's pong, passed back
    // The service carries out a text that starts with "do:" and neither records nor echoes it,
    // which is why this one is not in the list of events compared below.
    browser->send_text("do:ping xyz");
    ASSERT_TRUE(browser->wait_for("ping:xyz"));
    // Waiting for the pong at the service before the close makes sure that it does not get lost in
    // the closing.
    ASSERT_TRUE(target->wait_for("pong:xyz"));
    browser->close(4001, "bye");

    ASSERT_TRUE(target->wait_for("end"));
    ASSERT_TRUE(browser->wait_for("end"));
    auto seen = target->events();
    std::erase(seen, "pong:xyz");  // the relay's own answer and the browser's, passed on
    EXPECT_EQ(seen, (std::vector<std::string>{"text:hello", "binary:" + bytes, "ping:abc", "close:4001:bye", "end"}));
    auto got = browser->events();
    // Only the two echoes are compared in order. The pong, the ping and the end that follow have
    // been waited for one by one above.
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 2),
              (std::vector<std::string>{"text:hello", "binary:" + bytes}));
}

TEST(WebSocketRelay, TheTargetsCloseReachesTheBrowser) {
    WsService service;
    auto app = proxy_server();
    struct Case {
        std::string command;
        std::string browser_sees;
    };
    const std::vector<Case> cases = {
        {"do:close 4001 bye", "close:4001:bye"},
        {"do:close", "close:none"},
        // Codes that may not be sent are taken as a protocol violation by the receiving side.
        {"do:close 1006 gone", "close:1002:Protocol violation"},
        {"do:close 2500", "close:1002:Protocol violation"},
        {"do:close 5000", "close:1002:Protocol violation"},
    };
    // The service stays the same for all the cases while each has a browser of its own, so case i
    // is the service's connection i.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].command);
        auto browser = WsPeer::connect(app->port(), "/fw/" + std::to_string(service.port()), {});
        auto* target = service.connection(i);
        ASSERT_NE(target, nullptr);
        browser->send_text(cases[i].command);
        ASSERT_TRUE(browser->wait_for("end"));
        ASSERT_TRUE(target->wait_for("end"));
        auto got = browser->events();
        ASSERT_FALSE(got.empty());
        // The last event is "end", so the close has to stand right before it. The size is checked
        // first, as size() - 2 would wrap around for a list of one.
        EXPECT_EQ(got.size() >= 2 ? got[got.size() - 2] : std::string(), cases[i].browser_sees)
            << ::testing::PrintToString(got);
    }
}

// While messages flow the other way, the side that closes has its close
// handshake done and the relay's writes to it fail: the close still reaches
// the other side, and then both connections end.
TEST(WebSocketRelay, ACloseFromEitherSideReachesTheOtherWhileMessagesFlow) {
    using namespace std::chrono_literals;
    // Each round has a service and a server of its own, so nothing left over from the first
    // direction can satisfy a wait in the second.
    for (const bool browser_closes : {true, false}) {
        SCOPED_TRACE(browser_closes ? "the browser closes" : "the target closes");
        WsService service;
        auto app = proxy_server();
        auto browser = WsPeer::connect(app->port(), "/fw/" + std::to_string(service.port()), {});
        auto* target = service.connection(0);
        ASSERT_NE(target, nullptr);
        if (browser_closes) {
            // The service does not read while it sends the flood. It comes to the browser's close
            // only after its last text or after a write that failed.
            browser->send_text("do:flood 5000");
            ASSERT_TRUE(browser->wait_for("text:flood"));
            browser->close(4001, "bye");
        } else {
            // The texts are sent without waiting for the close, so they travel towards a service
            // that has begun to close or is already gone.
            browser->send_text("do:close 4001 bye");
            for (int i = 0; i < 200; ++i) browser->send_text("late");
        }
        WsPeer& closer = browser_closes ? *browser : *target;
        WsPeer& other = browser_closes ? *target : *browser;
        EXPECT_TRUE(other.wait_for("close:4001:bye")) << ::testing::PrintToString(other.events());
        // Well within the relay's limits on a closing handshake (10 s).
        EXPECT_TRUE(other.wait_for("end", 5s));
        EXPECT_TRUE(closer.wait_for("end", 5s));
    }
}

TEST(WebSocketRelay, ABrowserThatLeavesRightAfterItsCloseStillHasItPassedOn) {
    WsService service;
    auto app = proxy_server();
    // Frames keep coming from the target while the browser closes and leaves.
    ASSERT_TRUE(close_and_leave(app->port(), "/fw/" + std::to_string(service.port()), "do:flood 20000", 4001, "bye"));
    // The target may still be sending its flood at this point; it notes the close once it reads
    // again, and the wait leaves it time for that.
    auto* target = service.connection(0);
    ASSERT_NE(target, nullptr);
    EXPECT_TRUE(target->wait_for("close:4001:bye")) << ::testing::PrintToString(target->events());
    EXPECT_TRUE(target->wait_for("end"));
}

TEST(WebSocketRelay, ABrowserThatVanishesEndsTheTargetWithoutAClose) {
    WsService service;
    auto app = proxy_server();
    auto browser = WsPeer::connect(app->port(), "/fw/" + std::to_string(service.port()), {});
    auto* target = service.connection(0);
    ASSERT_NE(target, nullptr);
    browser->send_text("one");
    // Shows that the relay is up and has carried a message, so the drop below hits a running relay
    // and not one still connecting.
    ASSERT_TRUE(target->wait_for("text:one"));
    browser->drop();
    ASSERT_TRUE(target->wait_for("end"));
    EXPECT_FALSE(has_close(target->events())) << ::testing::PrintToString(target->events());
}

TEST(WebSocketRelay, AnUnreachableTargetIsLoggedAndTheBrowserClosedWithoutStatus) {
    // The first service answers the handshake with a plain HTTP 404. The second accepts it but
    // names a subprotocol that the browser did not ask for.
    WsService refusing({.refuse_status = 404, .subprotocol = {}});
    WsService naming_a_protocol({.refuse_status = {}, .subprotocol = "chat"});
    SilentListener silent;
    routes::proxy::ProxyContext ctx;
    // Short enough that the case with the silent listener, whose handshake gets no answer, ends
    // soon.
    ctx.websocket.handshake_limit = std::chrono::milliseconds(300);
    auto server = proxy_server(ctx);
    struct Case {
        std::uint16_t port;
        std::string error;
    };
    const std::vector<Case> cases = {
        {free_loopback_port(), "connection failed: Connection refused"},
        {refusing.port(), "handshake refused: HTTP 404"},
        {naming_a_protocol.port(), "subprotocol"},
        {silent.port, "timed out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // A capture for each case, begun before the connection is made, lets the count of one line
        // below speak for this case alone.
        LogCapture log("error");
        // connect throws if its own handshake fails. So the browser has been switched to WebSocket
        // even though the target cannot be used, and it learns of the failure only by the close.
        auto browser = WsPeer::connect(server->port(), "/fw/" + std::to_string(c.port) + "/x?y=1", {});
        ASSERT_TRUE(browser->wait_for("end"));
        EXPECT_EQ(browser->events(), (std::vector<std::string>{"close:none", "end"}));
        auto lines = log.with("[proxy-ws] failed to connect to ws://127.0.0.1:" + std::to_string(c.port) + "/x?y=1: ");
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(log.all());
        EXPECT_NE(lines[0].find(c.error), std::string::npos) << lines[0];
    }
}

TEST(WebSocketRelay, AMessageOverTheLimitEndsTheRelayWithoutAClose) {
    WsService service;
    routes::proxy::ProxyContext ctx;
    ctx.websocket.max_message_bytes = 1000;
    auto server = proxy_server(ctx);
    auto browser = WsPeer::connect(server->port(), "/fw/" + std::to_string(service.port()), {});
    // A message of exactly 1000 bytes still passes and one byte more does not, so the limit itself
    // is allowed. Above 64 bytes the peers note the size in place of the content.
    browser->send_text("do:bytes 1000");
    ASSERT_TRUE(browser->wait_for("binary:1000 bytes"));
    browser->send_text("do:bytes 1001");
    ASSERT_TRUE(browser->wait_for("end"));
    EXPECT_FALSE(has_close(browser->events())) << ::testing::PrintToString(browser->events());
    EXPECT_FALSE(contains(browser->events(), "binary:1001 bytes"));
}

// Frames are limited one by one and messages as a whole, in both directions.
TEST(WebSocketRelay, AFrameOrMessageOverItsLimitEndsTheRelayWithoutAClose) {
    struct Case {
        bool from_browser;
        std::size_t frames;
        std::size_t frame_bytes;
        bool relayed;
    };
    // Four frames of 1000 bytes make 4000, just at the message limit. One frame of 1001 is well
    // within that but over the frame limit, and five of 1000 pass as frames but add up to 5000.
    const Case cases[] = {
        {false, 4, 1000, true}, {false, 1, 1001, false}, {false, 5, 1000, false},
        {true, 4, 1000, true},  {true, 1, 1001, false},  {true, 5, 1000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << (c.from_browser ? "browser" : "service") << " sends " << c.frames << " x " << c.frame_bytes);
        WsService service;
        routes::proxy::ProxyContext ctx;
        ctx.websocket.max_frame_bytes = 1000;
        ctx.websocket.max_message_bytes = 4000;
        auto server = proxy_server(ctx);
        auto browser = WsPeer::connect(server->port(), "/fw/" + std::to_string(service.port()), {});
        auto* far_end = service.connection(0);
        ASSERT_NE(far_end, nullptr);
        // The receiver notes a whole message with its total size, however many frames it came in:
        // 4 x 1000 reads "binary:4000 bytes".
        const auto message = "binary:" + std::to_string(c.frames * c.frame_bytes) + " bytes";
        if (c.from_browser)
            browser->send_frames(c.frames, c.frame_bytes);
        else
            browser->send_text("do:frames " + std::to_string(c.frames) + " " + std::to_string(c.frame_bytes));
        // The receiving side: the service for what the browser sent, the browser otherwise.
        WsPeer& receiver = c.from_browser ? *far_end : *browser;
        if (c.relayed) {
            EXPECT_TRUE(receiver.wait_for(message));
            continue;
        }
        ASSERT_TRUE(receiver.wait_for("end"));
        EXPECT_FALSE(has_close(receiver.events())) << ::testing::PrintToString(receiver.events());
        EXPECT_FALSE(contains(receiver.events(), message));
    }
}

TEST(WebSocketRelay, FramesThatCameWithTheSwitchReachTheBrowser) {
    // With a greeting set, the service holds back its switching response until the greeting is
    // written too, so both can arrive in one read at the relay.
    WsService service({.refuse_status = {}, .subprotocol = {}, .greeting = "hello"});
    auto app = proxy_server();
    auto browser = WsPeer::connect(app->port(), "/fw/" + std::to_string(service.port()), {});
    EXPECT_TRUE(browser->wait_for("text:hello")) << ::testing::PrintToString(browser->events());
}

// Frames pass as they came, yet nothing an endpoint would refuse reaches the
// other side (whose own endpoint would have refused it): its sender gets the
// close an endpoint sends, the other side loses its connection without one.
TEST(WebSocketRelay, AFrameAnEndpointWouldRefuseEndsTheRelay) {
    struct Case {
        const char* name;
        bool from_browser;
        // Hexadecimal, two digits for each byte. The service gets it inside a text command, which
        // could not carry arbitrary bytes since a text has to be UTF-8.
        std::string raw;
        std::string sender_sees;
    };
    const std::vector<Case> cases = {
        {"a text that is not UTF-8", false, "8102c328", "close:1007:"},
        {"a masked frame from the service", false,
         "818200000000"
         "6869",
         "close:1002:"},
        {"a reserved bit", false, "c1026869", "close:1002:"},
        {"a continuation with no message begun", false, "800178", "close:1002:"},
        {"an unmasked frame from the browser", true, "81026869", "close:1002:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WsService service;
        auto app = proxy_server();
        auto browser = WsPeer::connect(app->port(), "/fw/" + std::to_string(service.port()), {});
        auto* target = service.connection(0);
        ASSERT_NE(target, nullptr);
        if (c.from_browser) {
            std::string bytes;
            for (std::size_t i = 0; i < c.raw.size(); i += 2)
                bytes.push_back(static_cast<char>(std::stoi(c.raw.substr(i, 2), nullptr, 16)));
            browser->send_raw(bytes);
        } else {
            browser->send_text("do:raw " + c.raw);
        }
        WsPeer& sender = c.from_browser ? *browser : *target;
        WsPeer& other = c.from_browser ? *target : *browser;
        // The wait compares the whole string, so the trailing colon means that the close carries a
        // code and no reason.
        EXPECT_TRUE(sender.wait_for(c.sender_sees)) << ::testing::PrintToString(sender.events());
        ASSERT_TRUE(other.wait_for("end"));
        const auto seen = other.events();
        EXPECT_FALSE(has_close(seen)) << ::testing::PrintToString(seen);
        // A peer notes "refused" when its own endpoint finds a protocol violation. Its absence
        // shows that the bad frame was stopped before it got here.
        EXPECT_FALSE(contains(seen, "refused")) << ::testing::PrintToString(seen);
    }
}

TEST(WebSocketRelay, AtShutdownTheBrowserIsToldTheServerGoesAwayAndItsReplyReachesTheService) {
    WsService service;
    auto app = proxy_server();
    auto browser = WsPeer::connect(app->port(), "/fw/" + std::to_string(service.port()), {});
    auto* target = service.connection(0);
    ASSERT_NE(target, nullptr);
    browser->send_text("one");
    ASSERT_TRUE(browser->wait_for("text:one"));
    // The shutdown runs on a thread of its own so that the test can watch both peers while it is
    // under way.
    std::thread stopper([&] { app->shutdown(); });
    // Until the join below, failures must not leave the test early: destroying a thread that can
    // still be joined ends the whole program. That is why these checks are EXPECT and not ASSERT.
    EXPECT_TRUE(browser->wait_for("close:1001:")) << ::testing::PrintToString(browser->events());
    EXPECT_TRUE(target->wait_for("close:1001:")) << ::testing::PrintToString(target->events());
    stopper.join();
    EXPECT_TRUE(browser->wait_for("end"));
}

}  // namespace
}  // namespace kestrova::test
