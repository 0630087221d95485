/*
 * Checks WebSocket framing byte by byte over a plain TCP socket. RawClient does the upgrade
 * handshake in its constructor, then builds masked frames by hand and cuts incoming bytes back
 * into frames from one buffer, received_. One test has the server send messages of chosen sizes
 * and expects a single final frame for each; the other sends whole and split messages to a handler
 * that answers with the kind, size and short content it read. A failed connect, send or wait
 * throws, which gtest reports as a failed test.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "http/router.hpp"
#include "http/websocket.hpp"
#include "support/test_server.hpp"

namespace kestrova::http {
namespace {

// Opcodes from the low four bits of a frame's first byte. Values from 8 up are control frames,
// which read_data relies on.
constexpr int text_frame = 1, binary_frame = 2, continuation = 0, ping_frame = 9;

// A client that reads and writes WebSocket frames as they are, to see how the
// server frames its messages and to frame ours in pieces.
class RawClient {
public:
    struct Frame {
        bool fin = false;
        int opcode = 0;
        std::string payload;
    };

    RawClient(std::uint16_t port, const std::string& target) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("connect failed");
        write("GET " + target +
              " HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        while (received_.find("\r\n\r\n") == std::string::npos) fill();
        auto head_end = received_.find("\r\n\r\n") + 4;
        if (!received_.starts_with("HTTP/1.1 101")) throw std::runtime_error("no switch: " + received_);
        // Frames can arrive in the same read as the response head, so only the head goes and the
        // rest stays for read().
        received_.erase(0, head_end);
    }
    ~RawClient() { ::close(fd_); }

    // A masked frame, as clients send them.
    void send(int opcode, bool fin, const std::string& payload) {
        std::string frame(1, static_cast<char>((fin ? 0x80 : 0) | opcode));
        if (payload.size() < 126) {
            frame.push_back(static_cast<char>(0x80 | payload.size()));
        } else {
            // The 127 marker announces an eight-byte length, highest byte first: 70000 goes out as
            // 00 00 00 00 00 01 11 70.
            frame.push_back(static_cast<char>(0x80 | 127));
            for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>(payload.size() >> shift));
        }
        const char mask[4] = {0x11, 0x22, 0x33, 0x44};
        frame.append(mask, 4);
        // The receiver undoes this XOR with the key sent just before, so a fixed key will do: 'h'
        // (0x68) goes out as 0x79.
        for (std::size_t i = 0; i < payload.size(); ++i) frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
        write(frame);
    }

    Frame read() {
        while (received_.size() < 2) fill();
        Frame frame;
        frame.fin = (received_[0] & 0x80) != 0;
        frame.opcode = received_[0] & 0x0F;
        std::size_t length = static_cast<unsigned char>(received_[1]) & 0x7F;
        std::size_t header = 2;
        if (length >= 126) {
            // Marker 126 is followed by two length bytes and 127 by eight, so 65535 gives a header
            // of 4 bytes and 65536 one of 10. Frames from a server carry no mask key, so the
            // payload starts right after.
            std::size_t extra = length == 126 ? 2 : 8;
            while (received_.size() < 2 + extra) fill();
            length = 0;
            for (std::size_t i = 0; i < extra; ++i) length = length << 8 | static_cast<unsigned char>(received_[2 + i]);
            header += extra;
        }
        while (received_.size() < header + length) fill();
        frame.payload = received_.substr(header, length);
        received_.erase(0, header + length);
        return frame;
    }

    // The next frame that is not a control frame.
    Frame read_data() {
        for (;;) {
            auto frame = read();
            if (frame.opcode < 8) return frame;
        }
    }

private:
    void write(const std::string& bytes) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE would end the whole test program.
        if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("send failed");
    }
    // Appends what one recv gives, which may be part of a frame or several, so callers loop until
    // they have enough.
    void fill() {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20000) != 1) throw std::runtime_error("nothing arrived");
        char chunk[65536];
        auto n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) throw std::runtime_error("the server closed the socket");
        received_.append(chunk, static_cast<std::size_t>(n));
    }

    int fd_;
    std::string received_;
};

// Sizes on both sides of each step in the length field: up to 125 fits in seven bits, 126 to 65535
// takes two extra bytes, 65536 and up takes eight. Handler and client walk the list in the same
// order.
const std::vector<std::size_t> message_sizes = {0, 1, 125, 126, 65535, 65536, 300000};

TEST(WebSocketFrames, EachMessageLeavesAsOneFrameHoweverLarge) {
    Router r;
    r.route("/ws").get([](Request& req) -> Task<Response> {
        co_return websocket_upgrade(req, [](WebSocket& ws) -> Task<void> {
            for (auto size : message_sizes) {
                const std::string message(size, 'x');
                bool sent = co_await ws.send_text(message);
                if (!sent) co_return;
            }
            // Keeps the handler waiting on the client instead of returning as soon as the last
            // message is sent.
            co_await ws.read();
        });
    });
    test::TestServer server(std::move(r).handler());
    RawClient client(server.port(), "/ws");
    for (auto size : message_sizes) {
        auto frame = client.read();
        EXPECT_TRUE(frame.fin) << size;
        EXPECT_EQ(frame.opcode, text_frame) << size;
        EXPECT_EQ(frame.payload, std::string(size, 'x'));
    }
}

TEST(WebSocketFrames, MessagesAreReadWholeHoweverTheClientFramesThem) {
    Router r;
    r.route("/ws").get([](Request& req) -> Task<Response> {
        co_return websocket_upgrade(req, [](WebSocket& ws) -> Task<void> {
            for (;;) {
                auto message = co_await ws.read();
                if (!message) co_return;
                const std::string kind = message->kind == WsMessage::Kind::text ? "text" : "binary";
                // Long messages are answered by size alone, so the 200000-byte case below compares
                // a short string.
                const std::string shown = message->data.size() <= 16 ? message->data : "...";
                const std::string answer = kind + " " + std::to_string(message->data.size()) + " " + shown;
                bool sent = co_await ws.send_text(answer);
                if (!sent) co_return;
            }
        });
    });
    test::TestServer server(std::move(r).handler());
    RawClient client(server.port(), "/ws");

    client.send(text_frame, true, "");
    EXPECT_EQ(client.read_data().payload, "text 0 ");

    // Pieces, an empty one among them, with a ping between them.
    client.send(text_frame, false, "he");
    client.send(continuation, false, "ll");
    client.send(ping_frame, true, "p");
    client.send(continuation, false, "");
    client.send(continuation, true, "o é");
    // The pieces hold 2 + 2 + 0 + 4 bytes, as é takes two in UTF-8. A pong may come before the
    // answer, hence read_data.
    EXPECT_EQ(client.read_data().payload, "text 8 hello é");

    client.send(binary_frame, true, std::string("\0\xFF\x01", 3));
    // The explicit length keeps the zero byte, where a plain literal would end: nine characters of
    // text, then three of data.
    EXPECT_EQ(client.read_data().payload, std::string("binary 3 \0\xFF\x01", 12));

    client.send(text_frame, false, std::string(70000, 'a'));
    client.send(continuation, true, std::string(130000, 'b'));
    EXPECT_EQ(client.read_data().payload, "text 200000 ...");
}

}  // namespace
}  // namespace kestrova::http
