/*
 * Recognises terminal escape sequences and removes them from text. Each length function tests for
 * one form at the very start of its view and returns the bytes it takes, or 0 when the form is
 * absent or incomplete. strip_ansi builds on them in two passes, and holds_complete_sequence uses
 * them to judge a tail that may have been cut off. No state is kept between calls.
 */
#include "acp/ansi.hpp"

namespace kestrova::acp {

namespace {

constexpr char esc = '\x1b';

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ESC "[1;31m" gives 7. Without the closing letter, as in ESC "[31", the result is 0.
std::size_t csi_length(std::string_view t) {
    if (t.size() < 2 || t[0] != esc || t[1] != '[') return 0;
    std::size_t i = 2;
    while (i < t.size() && (is_digit(t[i]) || t[i] == ';' || t[i] == '?')) ++i;
    return i < t.size() && is_letter(t[i]) ? i + 1 : 0;
}

// Ends at BEL or at ESC and a backslash, both included in the length. An ESC followed by anything
// else gives 0.
std::size_t osc_length(std::string_view t) {
    if (t.size() < 2 || t[0] != esc || t[1] != ']') return 0;
    std::size_t i = 2;
    while (i < t.size() && t[i] != '\x07' && t[i] != esc) ++i;
    if (i >= t.size()) return 0;
    if (t[i] == '\x07') return i + 1;
    return i + 1 < t.size() && t[i + 1] == '\\' ? i + 2 : 0;
}

std::size_t charset_length(std::string_view t) {
    if (t.size() < 3 || t[0] != esc || (t[1] != '(' && t[1] != ')')) return 0;
    return is_letter(t[2]) || is_digit(t[2]) ? 3 : 0;
}

// Brackets are not letters, so the start of an unfinished CSI or OSC sequence does not match here.
std::size_t two_char_length(std::string_view t) { return t.size() >= 2 && t[0] == esc && is_letter(t[1]) ? 2 : 0; }

// Matches a CSI sequence that lost its ESC, such as "[31m". The digit after the bracket is
// required, so "[INFO]" stays, and "[12]" stays because no letter ends it.
std::size_t orphan_csi_length(std::string_view t) {
    if (t.size() < 3 || t[0] != '[' || !is_digit(t[1])) return 0;
    std::size_t i = 2;
    while (i < t.size() && (is_digit(t[i]) || t[i] == ';' || t[i] == '?')) ++i;
    return i < t.size() && is_letter(t[i]) ? i + 1 : 0;
}

template <class Match>
std::string remove_all(std::string_view text, char start, Match match) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t next = text.find(start, i);
        if (next == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, next - i));
        std::size_t n = match(text.substr(next));
        // A start character without a match is kept as text, and the search resumes right behind
        // it.
        if (n == 0) {
            out.push_back(text[next]);
            i = next + 1;
        } else {
            i = next + n;
        }
    }
    return out;
}

}  // namespace

std::size_t escape_sequence_length(std::string_view text) {
    // The alternatives in their order: the first that matches wins.
    if (auto n = csi_length(text)) return n;
    if (auto n = osc_length(text)) return n;
    if (auto n = charset_length(text)) return n;
    return two_char_length(text);
}

std::string strip_ansi(std::string_view text) {
    // The bracket is checked too, because sequences that lost their ESC must still reach the
    // second pass.
    if (text.find(esc) == std::string_view::npos && text.find('[') == std::string_view::npos) return std::string(text);
    // Whole sequences go first. In the other order the "[31m" of a complete sequence would be
    // removed as an orphan and its ESC left behind.
    std::string first = remove_all(text, esc, escape_sequence_length);
    return remove_all(first, '[', orphan_csi_length);
}

// A CSI sequence counts only at the very start, the other forms at any ESC in the tail. So ESC
// "[3" followed by ESC "[0m" is still reported as incomplete.
bool holds_complete_sequence(std::string_view tail) {
    if (csi_length(tail) > 0) return true;
    for (std::size_t i = tail.find(esc); i != std::string_view::npos; i = tail.find(esc, i + 1)) {
        std::string_view rest = tail.substr(i);
        if (osc_length(rest) || charset_length(rest) || two_char_length(rest)) return true;
    }
    return false;
}

}  // namespace kestrova::acp
