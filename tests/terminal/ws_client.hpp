#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kestrova::test {

// A WebSocket client of the terminal socket whose reads give up after a time
// limit and which counts the pings it receives.
class TerminalSocketClient {
public:
    TerminalSocketClient(std::uint16_t port, const std::string& target);
    ~TerminalSocketClient();

    void send_text(const std::string& text);
    void send_binary(const std::string& bytes);
    // The next message; nullopt when the socket closed or the limit passed.
    std::optional<std::string> read(std::chrono::milliseconds limit);
    bool closed() const;
    // The code of the server's close frame; 0 when the socket ended without one.
    std::uint16_t close_code() const;
    bool timed_out() const;
    int pings() const;
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrova::test
