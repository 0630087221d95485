#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd.hpp"

namespace kestrova::acp {

// Filters an agent's standard error line by line: blocks in which the agent
// reports that handling a request failed ("...handling request ... {" up to
// the matching "}") are held back and dropped when they mention the
// "_kestrova/flush" request the server sends after each prompt; every other
// line is passed on.
class AgentStderrFilter {
public:
    // A held block longer than this is given up on: passed on (or dropped) as it is.
    static constexpr std::size_t max_held_lines = 1000;
    static constexpr std::size_t max_held_bytes = 1024 * 1024;

    explicit AgentStderrFilter(std::function<void(std::string_view line)> emit) : emit_(std::move(emit)) {}

    void line(std::string_view text);
    // The stream ended: lines still held are passed on unless they mention the flush request.
    void finish();

private:
    void release_block();

    std::function<void(std::string_view)> emit_;
    std::vector<std::string> held_;
    std::size_t held_bytes_ = 0;
    long depth_ = 0;
    bool flush_seen_ = false;
};

// Body of the thread "acp-stderr-<id>": hands the pipe's lines to `emit`
// until the pipe ends, fails or yields a line that is not UTF-8.
void forward_agent_stderr(platform::Fd pipe, std::function<void(std::string_view line)> emit);

}  // namespace kestrova::acp
