#pragma once

// The two far ends of a relayed WebSocket in tests: a browser that connects
// through the server, and a local service that accepts. Each runs on a thread
// of its own and writes down what it sees, one event a line:
// "text:<text>", "binary:<bytes>" (or "binary:<n> bytes" past 64), "ping:<payload>",
// "pong:<payload>", "close:<code>:<reason>", "close:none", "refused" when it
// refused a frame that broke the protocol, and "end" once the connection is gone.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrova::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

class WsPeer {
public:
    struct Impl;
    struct Runner;
    // `runner` is the thread the peer runs on when it has one of its own.
    WsPeer(std::shared_ptr<Impl> impl, std::shared_ptr<Runner> runner);
    ~WsPeer();

    // A browser: connects to 127.0.0.1:`port` and asks for `target`. Throws when the handshake fails.
    static std::unique_ptr<WsPeer> connect(std::uint16_t port, const std::string& target, const HeaderList& headers);

    // Each returns once the message is written (a close: once the reply came or the wait failed).
    void send_text(const std::string& text);
    void send_binary(const std::string& bytes);
    // One binary message in `count` frames of `size` bytes.
    void send_frames(std::size_t count, std::size_t size);
    void ping(const std::string& payload);
    // Bytes written as they are: frames of the test's own making.
    void send_raw(const std::string& bytes);
    void close(std::optional<std::uint16_t> code, const std::string& reason = {});
    // Closes the TCP connection without a close frame.
    void drop();

    std::vector<std::string> events() const;
    // Waits until `event` has been seen; false when it does not come.
    bool wait_for(const std::string& event) const;
    bool wait_for(const std::string& event, std::chrono::milliseconds limit) const;

private:
    std::shared_ptr<Impl> impl_;
    std::shared_ptr<Runner> runner_;
};

struct WsServiceOptions {
    // Answer every handshake with this status instead of switching.
    std::optional<unsigned> refuse_status;
    // Name this subprotocol in the switch although none was asked for.
    std::optional<std::string> subprotocol;
    // A text message sent in the same TCP segment as the switch.
    std::optional<std::string> greeting;
};

// A local WebSocket service on 127.0.0.1. It echoes text and binary messages;
// a text "do:<command>" makes it act instead: "close" (without status),
// "close <code> <reason>", "ping <payload>", "bytes <n>" (a binary message of n bytes),
// "flood <n>" (n text messages "flood", one after the other),
// "frames <count> <size>" (a binary message in count frames of size bytes),
// "raw <hex>" (the bytes as they are, in one write).
class WsService {
public:
    explicit WsService(WsServiceOptions options = {});
    ~WsService();
    std::uint16_t port() const;

    // The handshake requests seen, each "GET <target>" and then "name: value" lines.
    std::vector<std::string> requests() const;
    // Waits for the n-th accepted connection (from 0); null when it does not come.
    WsPeer* connection(std::size_t n);

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace kestrova::test
