#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

namespace kestrova::terminal {

// The raw output of one run of a terminal, as clients replay it. It keeps the
// newest `limit` bytes (8 MiB for terminals): older output is dropped in
// whole pieces, and a copy starts at a character boundary so that a replay
// never begins inside a character. Thread-safe.
class Scrollback {
public:
    static constexpr std::size_t default_limit = 8 * 1024 * 1024;

    explicit Scrollback(std::size_t limit = default_limit) : limit_(limit) {}

    void append(std::string_view bytes);
    // The newest `limit` bytes at most.
    std::string snapshot() const;
    // Bytes appended since the start, including those dropped since.
    std::size_t total_bytes() const;

private:
    std::size_t limit_;
    mutable std::mutex mutex_;
    std::deque<std::string> pieces_;
    std::size_t held_ = 0;
    std::size_t total_ = 0;
};

}  // namespace kestrova::terminal
