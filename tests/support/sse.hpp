#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/collector.hpp"
#include "support/http_client.hpp"

// Reading server-sent event streams in tests.
namespace kestrova::test {

// One message of the stream.
struct SseMessage {
    std::string text;   // as written, without the blank line that ends it
    std::string event;  // the "event:" field; empty when there is none
    std::string data;   // the "data:" lines, joined with "\n"; empty when there are none

    bool is_comment() const { return text.starts_with(':'); }
};

// The complete messages of a stream's text (each ended by a blank line).
std::vector<SseMessage> sse_messages(std::string_view body);

// One stream read on its own thread, every message collected as it arrives.
class SseReader {
public:
    SseReader(std::uint16_t port, std::string target);
    ~SseReader();
    SseReader(const SseReader&) = delete;
    SseReader& operator=(const SseReader&) = delete;

    // The client goes away at the next chunk it reads.
    void leave() { leave_ = true; }
    // What the client got once its stream has ended.
    HttpResponse response();
    // The index of the first message from `from` on that `match` accepts;
    // nullopt when none came within the collector's limit.
    std::optional<std::size_t> wait_for(const std::function<bool(const SseMessage&)>& match, std::size_t from = 0);

    Collector<SseMessage> messages;

private:
    std::atomic<bool> leave_ = false;
    HttpResponse response_;
    std::thread thread_;
};

}  // namespace kestrova::test
