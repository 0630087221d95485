/*
 * Reads, checks, repairs and writes UTF-8. The decoding, lossy and error-reporting functions rest
 * on one reader, which tells a sequence that is wrong from one that merely ends too early.
 * Whole-text checks skip ASCII in blocks and use the inline length test for the rest, calling the
 * reader only where that test fails. StreamChecker carries the bytes of an unfinished character
 * from one piece to the next.
 */
#include "util/utf8.hpp"

#include <cstdint>
#include <cstring>
#include <utility>

namespace kestrova::utf8 {

namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Where the run of ASCII bytes starting at `i` ends; eight bytes at a time.
std::size_t skip_ascii(std::string_view s, std::size_t i) {
    // Needs i <= s.size(), or the unsigned subtraction would wrap.
    while (s.size() - i >= 8) {
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        // A set top bit in one of the eight bytes means non-ASCII; the byte loop below then finds
        // the exact place.
        if (word & 0x8080808080808080ULL) break;
        i += 8;
    }
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    return i;
}

// cut_off means that the bytes so far are right but the text ended, so more input could still
// complete the character.
enum class Form { valid, invalid, cut_off };

struct Read {
    char32_t code_point;
    std::size_t length;  // of the character, or of the maximal ill-formed subpart
    Form form;
};

// Needs i < s.size(). The lead byte fixes the length and the range of the second byte, which is
// where overlong forms, surrogates and values above U+10FFFF are turned away.
Read read(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1, Form::valid};
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;
    char32_t code_point;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {0xFFFD, 1, Form::invalid};
    }
    for (std::size_t k = 1; k < length; ++k) {
        // k is the number of good bytes before the end: E2 82 at the end of the text is cut off
        // with length 2.
        if (i + k == s.size()) return {0xFFFD, k, Form::cut_off};
        const unsigned char c = byte(k);
        // The offending byte is not counted, as it may start a character itself. E0 80 fails at k
        // = 1, so the subpart is E0 alone and 80 is read next.
        if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return {0xFFFD, k, Form::invalid};
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        code_point = (code_point << 6) | (c & 0x3F);
    }
    return {code_point, length, Form::valid};
}

}  // namespace

Decoded decode(std::string_view s, std::size_t i) {
    const Read r = read(s, i);
    return {r.code_point, r.length, r.form == Form::valid};
}

std::size_t valid_prefix(std::string_view bytes) {
    std::size_t i = 0;
    for (;;) {
        i = skip_ascii(bytes, i);
        if (i == bytes.size()) return i;
        const std::size_t length = sequence_length(bytes, i);
        // A length of 0 covers wrong and cut-off bytes alike; callers that need to know which call
        // read() at this index.
        if (length == 0) return i;
        i += length;
    }
}

// First completes the character held in cut_, then checks the rest of the piece and holds back a
// cut-off tail. After a false answer, finish() must come before the next write, because cut_size_
// may still be set.
bool StreamChecker::write(std::string_view piece) {
    std::size_t i = 0;
    while (cut_size_ > 0 && i < piece.size()) {
        cut_[cut_size_++] = piece[i++];
        // Read again after each added byte. Four bytes always settle the matter, so at most three
        // are ever carried over.
        const Read r = read(std::string_view(cut_, cut_size_), 0);
        if (r.form == Form::invalid) return false;
        if (r.form == Form::valid) cut_size_ = 0;
    }
    const std::string_view rest = piece.substr(i);
    const std::size_t end = valid_prefix(rest);
    if (end == rest.size()) return true;
    // Only a fault that is a cut-off tail may wait for the next piece; any other ends the check.
    if (read(rest, end).form != Form::cut_off) return false;
    cut_size_ = rest.size() - end;
    std::memcpy(cut_, rest.data() + end, cut_size_);
    return true;
}

// The exchange clears the held bytes whatever the answer.
bool StreamChecker::finish() { return std::exchange(cut_size_, 0) == 0; }

std::string to_lossy(std::string_view bytes) {
    std::string out;
    // A first guess only: one bad byte grows to the three bytes of U+FFFD.
    out.reserve(bytes.size());
    // A sequence cut off by the end is one ill-formed subpart here.
    if (append_lossy_complete(bytes, out) < bytes.size()) out.append(replacement_character);
    return out;
}

std::size_t append_lossy_complete(std::string_view bytes, std::string& out) {
    for (std::size_t i = 0;;) {
        // Well-formed runs are copied whole.
        const std::size_t end = i + valid_prefix(bytes.substr(i));
        out.append(bytes.substr(i, end - i));
        if (end == bytes.size()) return end;
        const Read r = read(bytes, end);
        // Everything before `end` is already in `out`, so the caller must keep the bytes from
        // there and put them before its next input.
        if (r.form == Form::cut_off) return end;
        out.append(replacement_character);
        i = end + r.length;
    }
}

std::string describe_invalid(std::string_view bytes) {
    const std::size_t at = valid_prefix(bytes);
    if (at == bytes.size()) return {};
    const Read r = read(bytes, at);
    if (r.form == Form::cut_off) return "incomplete utf-8 byte sequence from index " + std::to_string(at);
    return "invalid utf-8 sequence of " + std::to_string(r.length) + " bytes from index " + std::to_string(at);
}

void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        // U+00E9 becomes C3 A9: 0xE9 >> 6 is 3, and its low six bits are 0x29.
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string_view truncate_chars(std::string_view text, std::size_t max_chars) {
    std::size_t i = 0;
    // An ill-formed subpart counts as one character here.
    for (std::size_t n = 0; n < max_chars && i < text.size(); ++n) i += read(text, i).length;
    return text.substr(0, i);
}

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    // Counts the bytes that start a character, so C3 A9 counts once.
    for (unsigned char c : text) count += !is_continuation(c);
    return count;
}

std::size_t char_start_at_or_before(std::string_view text, std::size_t pos) {
    // A `pos` at or past the end comes back unchanged.
    for (int steps = 0;
         steps < 3 && pos > 0 && pos < text.size() && is_continuation(static_cast<unsigned char>(text[pos])); ++steps)
        --pos;
    return pos;
}

std::size_t char_start_at_or_after(std::string_view text, std::size_t pos) {
    for (int steps = 0; steps < 3 && pos < text.size() && is_continuation(static_cast<unsigned char>(text[pos]));
         ++steps)
        ++pos;
    return pos;
}

}  // namespace kestrova::utf8
