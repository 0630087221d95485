#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrova::test {

// Blocking WebSocket client for tests. Reads give up after a limit (by default
// one only a hang reaches); the pings the server sends are counted.
class WsClient {
public:
    WsClient(std::uint16_t port, const std::string& target,
             std::vector<std::pair<std::string, std::string>> headers = {});
    ~WsClient();
    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;

    void send_text(const std::string& text);
    void send_binary(const std::string& bytes);
    // The next text or binary message; nullopt when the socket closed or the limit passed.
    std::optional<std::string> read(std::chrono::milliseconds limit = std::chrono::seconds(60));
    bool closed() const;
    bool timed_out() const;
    // The code of the server's close frame; 0 when the socket ended without one.
    std::uint16_t close_code() const;
    int pings() const;
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrova::test
