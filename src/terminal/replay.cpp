#include "terminal/replay.hpp"

#include <algorithm>

#include "terminal/shell_helper.hpp"
#include "terminal/utf8_stream.hpp"

namespace kestrova::terminal {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits at `i`: answers the position after them, or npos when there are none.
std::size_t digits(std::string_view s, std::size_t i) {
    std::size_t start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    return i > start ? i : std::string_view::npos;
}

// "n;mR" at `i` (after ESC [): the end of the cursor position report.
std::size_t cursor_report(std::string_view s, std::size_t i) {
    i = digits(s, i);
    if (i >= s.size() || s[i] != ';') return std::string_view::npos;
    i = digits(s, i + 1);
    if (i >= s.size() || s[i] != 'R') return std::string_view::npos;
    return i + 1;
}

// "?n;...c" at `i` (after the "["): the end of the device attributes reply.
std::size_t attributes_reply(std::string_view s, std::size_t i) {
    if (i >= s.size() || s[i] != '?') return std::string_view::npos;
    i = digits(s, i + 1);
    while (i < s.size() && s[i] == ';') i = digits(s, i + 1);
    if (i >= s.size() || s[i] != 'c') return std::string_view::npos;
    return i + 1;
}

// The end of a query reply starting at `i`, or npos.
std::size_t query_reply(std::string_view s, std::size_t i) {
    if (s[i] == '\x1b' && i + 2 < s.size() && s[i + 1] == '[') {
        if (auto end = cursor_report(s, i + 2); end != std::string_view::npos) return end;
        if (auto end = attributes_reply(s, i + 1 + 1); end != std::string_view::npos) return end;
        if (s[i + 2] == 'I' || s[i + 2] == 'O') return i + 3;
        return std::string_view::npos;
    }
    // The same reply whose ESC was lost.
    if (s[i] == '[') return attributes_reply(s, i + 1);
    return std::string_view::npos;
}

}  // namespace

ReplayText replay_text(std::string_view scrollback) {
    std::string text = decode_utf8_lossy(scrollback);
    std::size_t from = 0;
    for (auto sequence : clear_screen_sequences) {
        auto at = text.rfind(sequence);
        if (at != std::string::npos) from = std::max(from, at + sequence.size());
    }
    std::string_view rest = std::string_view(text).substr(from);

    ReplayText out;
    out.text.reserve(rest.size());
    for (std::size_t i = 0; i < rest.size();) {
        if (auto end = query_reply(rest, i); end != std::string_view::npos) {
            out.stripped += end - i;
            i = end;
        } else {
            out.text.push_back(rest[i++]);
        }
    }
    return out;
}

}  // namespace kestrova::terminal
