#include "search/rg_output.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kestrova::search {

namespace {

constexpr std::size_t kReadChunk = 8192;
// A deep page means megabytes of records before it: read them in large pieces.
constexpr std::size_t kPagedReadChunk = 64 * 1024;
constexpr std::size_t kErrorOutputCap = 64 * 1024;

// Reads once, appending up to `size` bytes to `buffer`; false at the end of
// the output or on an error.
bool read_chunk(int fd, std::string& buffer, std::size_t size = kReadChunk) {
    const std::size_t old_size = buffer.size();
    buffer.resize(old_size + size);
    ssize_t n = 0;
    do {
        n = ::read(fd, buffer.data() + old_size, size);
    } while (n < 0 && errno == EINTR);
    buffer.resize(old_size + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    return n > 0;
}

std::string_view without_cr(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

// One complete line: a match outside the page is only counted, so only the
// page's records are read whole.
void collect_line(std::string_view line, PageCollector& collector, const JsonLineContext& context) {
    if (!collector.keeps_next()) {
        switch (quick_kind(line)) {
        case QuickKind::match: collector.skip(); return;
        case QuickKind::not_match: return;
        case QuickKind::unsure: break;
        }
    }
    if (auto match = parse_rg_json_line(line, context)) collector.add(std::move(*match));
}

}  // namespace

std::optional<std::string_view> LineReader::next() {
    while (true) {
        auto newline = buffer_.find('\n', start_);
        if (newline != std::string::npos) {
            std::string_view line(buffer_.data() + start_, newline - start_);
            start_ = newline + 1;
            return without_cr(line);
        }
        if (done_) {
            if (start_ >= buffer_.size()) return std::nullopt;
            std::string_view line(buffer_.data() + start_, buffer_.size() - start_);
            start_ = buffer_.size();
            return without_cr(line);
        }
        buffer_.erase(0, start_);
        start_ = 0;
        if (!read_chunk(fd_, buffer_)) done_ = true;
    }
}

PagedOutput read_paged_output(int out_fd, int err_fd, PageCollector& collector, const JsonLineContext& context) {
    PagedOutput result;
    std::string pending;
    bool out_open = true;
    bool err_open = err_fd >= 0;
    while (out_open || err_open) {
        pollfd fds[2] = {{out_open ? out_fd : -1, POLLIN, 0}, {err_open ? err_fd : -1, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents != 0) {
            std::string chunk;
            if (!read_chunk(err_fd, chunk)) {
                err_open = false;
            } else if (result.error_output.size() < kErrorOutputCap) {
                result.error_output += chunk.substr(0, kErrorOutputCap - result.error_output.size());
            }
        }
        if (fds[0].revents == 0) continue;
        if (!read_chunk(out_fd, pending, kPagedReadChunk)) {
            out_open = false;
            if (!pending.empty() && !collector.full()) {
                if (auto match = parse_rg_json_line(without_cr(pending), context)) collector.add(std::move(*match));
            }
            pending.clear();
            continue;
        }
        std::size_t start = 0;
        for (auto newline = pending.find('\n'); newline != std::string::npos; newline = pending.find('\n', start)) {
            std::string_view line(pending.data() + start, newline - start);
            start = newline + 1;
            collect_line(without_cr(line), collector, context);
            if (collector.full()) {
                result.page_full = true;
                return result;
            }
        }
        pending.erase(0, start);
    }
    result.page_full = collector.full();
    return result;
}

std::size_t stream_rg_matches(int out_fd, const util::Channel<SearchMatch>::Sender& sender,
                              const JsonLineContext& context) {
    LineReader reader(out_fd);
    std::size_t sent = 0;
    while (sent < kStreamMatchCap) {
        auto line = reader.next();
        if (!line) break;
        auto match = parse_rg_json_line(*line, context);
        if (!match) continue;
        if (!sender.blocking_send(std::move(*match))) break;
        ++sent;
    }
    return sent;
}

}  // namespace kestrova::search
