/*
 * Reads rg's pipes and turns the lines into matches, for a page or for a stream. The paged reader
 * polls both pipes and hands each complete line to the collector, parsing it fully only where the
 * page needs it. The streaming reader pulls lines from a LineReader and sends the matches into a
 * channel. Both block the calling thread and stop early once they have enough.
 */
#include "search/rg_output.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace kestrova::search {

namespace {

constexpr std::size_t read_chunk_bytes = 8192;
// A deep page means megabytes of records before it: read them in large pieces.
constexpr std::size_t paged_read_chunk = 64 * 1024;
// Past this size error output is still read, so the pipe cannot fill up, but it is dropped.
constexpr std::size_t error_output_cap = 64 * 1024;

// Reads once into `into`; 0 at the end of the output or on an error.
std::size_t read_some(int fd, char* into, std::size_t size) {
    ssize_t n = 0;
    // A signal can interrupt the read before data arrives; that is no end of output, so it is
    // retried.
    do {
        n = ::read(fd, into, size);
    } while (n < 0 && errno == EINTR);
    return static_cast<std::size_t>(std::max<ssize_t>(n, 0));
}

// Reads once, appending to `buffer`; false at the end of the output or on an error.
bool read_chunk(int fd, std::string& buffer) {
    char chunk[read_chunk_bytes];
    const std::size_t n = read_some(fd, chunk, sizeof chunk);
    buffer.append(chunk, n);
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
        // An unsure line is parsed whole even outside the page, because a match missed here would
        // shift the offset.
        case QuickKind::unsure: break;
        }
    }
    if (auto match = parse_rg_json_line(line, context)) collector.add(std::move(*match));
}

}  // namespace

// With "a\nbc" buffered, "a" is returned first. The next call finds no line end, moves "bc" to the
// front and reads more; if "d\n" arrives, it returns "bcd".
std::optional<std::string_view> LineReader::next() {
    while (true) {
        auto newline = buffer_.find('\n', start_);
        if (newline != std::string::npos) {
            std::string_view line(buffer_.data() + start_, newline - start_);
            start_ = newline + 1;
            return without_cr(line);
        }
        if (done_) {
            // After the end of the output the rest counts as a last line once; then start_ equals
            // the size and nothing follows.
            if (start_ >= buffer_.size()) return std::nullopt;
            std::string_view line(buffer_.data() + start_, buffer_.size() - start_);
            start_ = buffer_.size();
            return without_cr(line);
        }
        // This moves the buffer's contents, which is why an earlier returned view does not survive
        // the next call.
        buffer_.erase(0, start_);
        start_ = 0;
        if (!read_chunk(fd_, buffer_)) done_ = true;
    }
}

PagedOutput read_paged_output(int out_fd, int err_fd, PageCollector& collector, const JsonLineContext& context) {
    PagedOutput result;
    // Lines are read where they were read into; only a line that two reads
    // share is put together in `partial`.
    const auto chunk = std::make_unique_for_overwrite<char[]>(paged_read_chunk);
    std::string partial;
    bool out_open = true;
    bool err_open = err_fd >= 0;
    while (out_open || err_open) {
        // poll ignores a negative descriptor and reports no events for it, so a finished pipe
        // stays in the array without waking the loop.
        pollfd fds[2] = {{out_open ? out_fd : -1, POLLIN, 0}, {err_open ? err_fd : -1, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Tests for any event, not just POLLIN: a closed pipe may report only a hang-up, and the
        // read then finds the end.
        if (fds[1].revents != 0) {
            std::string chunk;
            if (!read_chunk(err_fd, chunk)) {
                err_open = false;
            } else if (result.error_output.size() < error_output_cap) {
                result.error_output += chunk.substr(0, error_output_cap - result.error_output.size());
            }
        }
        if (fds[0].revents == 0) continue;
        std::string_view data(chunk.get(), read_some(out_fd, chunk.get(), paged_read_chunk));
        if (data.empty()) {
            out_open = false;
            if (!partial.empty() && !collector.full()) {
                // This last line lacks its "\n", and quick_kind expects complete lines, so it goes
                // to the full parser.
                if (auto match = parse_rg_json_line(without_cr(partial), context)) collector.add(std::move(*match));
            }
            partial.clear();
            continue;
        }
        for (auto newline = data.find('\n'); newline != std::string_view::npos; newline = data.find('\n')) {
            std::string_view line = data.substr(0, newline);
            data.remove_prefix(newline + 1);
            // The line now points into partial, so partial may be cleared only after collect_line.
            // If one read ends in "ab" and the next begins with "c\n", the line is "abc".
            if (!partial.empty()) line = partial.append(line);
            collect_line(without_cr(line), collector, context);
            partial.clear();
            if (collector.full()) {
                result.page_full = true;
                return result;
            }
        }
        // What follows the last line end waits for the next read; a line longer than one chunk
        // grows here over several reads.
        partial.append(data);
    }
    result.page_full = collector.full();
    return result;
}

std::size_t stream_rg_matches(int out_fd, const util::Channel<SearchMatch>::Sender& sender,
                              const JsonLineContext& context) {
    LineReader reader(out_fd);
    std::size_t sent = 0;
    // The cap is tested before the next read, so after the last allowed match the call does not
    // wait for more output.
    while (sent < stream_match_cap) {
        auto line = reader.next();
        if (!line) break;
        auto match = parse_rg_json_line(*line, context);
        if (!match) continue;
        // A failed send ends the loop before the count rises, so an undelivered match is not
        // counted.
        if (!sender.blocking_send(std::move(*match))) break;
        ++sent;
    }
    return sent;
}

}  // namespace kestrova::search
