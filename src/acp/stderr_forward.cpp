/*
 * Splits a pipe's bytes into lines and passes them on, holding back brace-delimited failure blocks
 * until their end shows whether they mention the flush method. The read loop feeds complete lines
 * to the filter, which emits them at once or collects them while depth_ is above zero. finish()
 * has to follow the last line, or a block cut off by the end of the stream would be lost.
 */
#include "acp/stderr_forward.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "util/unicode_text.hpp"
#include "util/utf8.hpp"

namespace kestrova::acp {

namespace {

constexpr std::string_view flush_method = "_kestrova/flush";

long count(std::string_view text, char c) { return static_cast<long>(std::count(text.begin(), text.end(), c)); }

}  // namespace

void AgentStderrFilter::line(std::string_view text) {
    if (depth_ > 0) {
        if (text.find(flush_method) != std::string_view::npos) flush_seen_ = true;
        held_.emplace_back(text);
        held_bytes_ += text.size();
        // After an opening line with depth 1, a line "params: {" raises it to 2, and two lines "}"
        // bring it to 0, which releases the block.
        depth_ += count(text, '{') - count(text, '}');
        if (depth_ < 1 || held_.size() > max_held_lines || held_bytes_ > max_held_bytes) release_block();
        return;
    }
    std::string_view trimmed = text::trim_end_white_space(text);
    bool starts_block = !trimmed.empty() && trimmed.back() == '{' &&
                        (text.find("Error handling request") != std::string_view::npos ||
                         text.find("handling request") != std::string_view::npos);
    if (!starts_block) {
        emit_(text);
        return;
    }
    flush_seen_ = text.find(flush_method) != std::string_view::npos;
    held_.emplace_back(text);
    held_bytes_ = text.size();
    // A line like "} handling request {" nets 0; the floor of 1 still opens the block, since a
    // positive depth is what marks holding.
    depth_ = std::max(1L, count(text, '{') - count(text, '}'));
}

void AgentStderrFilter::release_block() {
    if (!flush_seen_)
        for (const auto& l : held_) emit_(l);
    held_.clear();
    held_bytes_ = 0;
    depth_ = 0;
    flush_seen_ = false;
}

void AgentStderrFilter::finish() {
    if (!held_.empty()) release_block();
}

void forward_agent_stderr(platform::Fd pipe, std::function<void(std::string_view)> emit) {
    AgentStderrFilter filter(emit);
    std::string buffer;
    char chunk[8192];
    bool open = true;
    while (open) {
        ssize_t n = ::read(pipe.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            open = false;
            if (buffer.empty()) break;
            // Lets the loop below treat the remainder as a complete line.
            buffer.push_back('\n');  // a last line without a line feed still counts
        } else {
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        std::size_t start = 0;
        for (std::size_t nl; (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1) {
            std::string_view line(buffer.data() + start, nl - start);
            if (line.ends_with('\r')) line.remove_suffix(1);
            if (!utf8::is_valid(line)) {
                open = false;
                // Drops the bad line and whatever was read after it; earlier lines have already
                // been filtered.
                buffer.clear();
                start = 0;
                break;
            }
            filter.line(line);
        }
        // Keeps the unfinished last line for the next read to complete.
        buffer.erase(0, start);
        // One endless line would otherwise grow without bound.
        if (buffer.size() > AgentStderrFilter::max_held_bytes) {
            if (!utf8::is_valid(buffer)) break;
            filter.line(buffer);
            buffer.clear();
        }
    }
    pipe.reset();
    filter.finish();
}

}  // namespace kestrova::acp
