#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "search/rg_json.hpp"
#include "search/search_page.hpp"
#include "util/channel.hpp"

// Reading rg's output from its pipes.
namespace kestrova::search {

// Most matches one streamed search delivers.
inline constexpr std::size_t stream_match_cap = 100;

// Lines of a pipe ("\n"-terminated, a "\r" before it removed), read through
// a buffer of 8192 bytes; the last line may lack its "\n".
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    // The next line, valid until the next call; nothing at the end of the
    // output or on a read error.
    std::optional<std::string_view> next();

private:
    int fd_;
    std::string buffer_;
    std::size_t start_ = 0;
    bool done_ = false;
};

struct PagedOutput {
    bool page_full = false;    // reading stopped early: rg need not run on
    std::string error_output;  // what rg wrote to standard error (its start)
};

// Feeds the match records of `out_fd` into the collector until the page is
// full or the output ends, while draining `err_fd` so rg never stalls on it.
PagedOutput read_paged_output(int out_fd, int err_fd, PageCollector& collector, const JsonLineContext& context);

// Sends each match of `out_fd` into the channel (waiting while it is full)
// until 100 were sent, the output ends or the receiver is gone; answers how
// many were sent.
std::size_t stream_rg_matches(int out_fd, const util::Channel<SearchMatch>::Sender& sender,
                              const JsonLineContext& context);

}  // namespace kestrova::search
