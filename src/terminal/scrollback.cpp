#include "terminal/scrollback.hpp"

#include <algorithm>

#include "util/utf8.hpp"

namespace kestrova::terminal {

namespace {
// Small reads are gathered into pieces of this size, so that dropping old
// output is a cheap pop of whole pieces.
constexpr std::size_t piece_bytes = 64 * 1024;
}  // namespace

void Scrollback::append(std::string_view bytes) {
    if (bytes.empty()) return;
    std::lock_guard lock(mutex_);
    if (pieces_.empty() || pieces_.back().size() + bytes.size() > piece_bytes) {
        pieces_.emplace_back();
        pieces_.back().reserve(std::max(piece_bytes, bytes.size()));
    }
    pieces_.back().append(bytes);
    held_ += bytes.size();
    total_ += bytes.size();
    while (pieces_.size() > 1 && held_ - pieces_.front().size() >= limit_) {
        held_ -= pieces_.front().size();
        pieces_.pop_front();
    }
}

std::string Scrollback::snapshot() const {
    std::lock_guard lock(mutex_);
    std::string all;
    all.reserve(held_);
    for (const auto& piece : pieces_) all += piece;
    if (all.size() <= limit_) return all;
    std::size_t start = utf8::char_start_at_or_after(all, all.size() - limit_);
    return all.substr(start);
}

std::size_t Scrollback::total_bytes() const {
    std::lock_guard lock(mutex_);
    return total_;
}

}  // namespace kestrova::terminal
