#include "terminal/utf8_stream.hpp"

#include <cstdint>
#include <cstring>

namespace kestrova::terminal {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The valid range of the second byte after lead byte `lead`.
bool second_byte_ok(unsigned char lead, unsigned char c) {
    switch (lead) {
    case 0xE0: return c >= 0xA0 && c <= 0xBF;
    case 0xED: return c >= 0x80 && c <= 0x9F;
    case 0xF0: return c >= 0x90 && c <= 0xBF;
    case 0xF4: return c >= 0x80 && c <= 0x8F;
    default: return is_continuation(c);
    }
}

std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// The end of the run of ASCII bytes that starts at `i`, found eight bytes at a time.
std::size_t skip_ascii(std::string_view data, std::size_t i) {
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    for (std::uint64_t word; i + 8 <= data.size(); i += 8) {
        std::memcpy(&word, data.data() + i, 8);
        if (word & highs) break;
    }
    while (i < data.size() && static_cast<unsigned char>(data[i]) < 0x80) ++i;
    return i;
}

// The character that starts at `i`: its length (0 for a byte that never
// starts one) and how many of its bytes are there and valid (at least 1).
struct Sequence {
    std::size_t length;
    std::size_t valid;
};

Sequence sequence_at(std::string_view data, std::size_t i) {
    auto lead = static_cast<unsigned char>(data[i]);
    Sequence seq{sequence_length(lead), 1};
    while (seq.valid < seq.length && i + seq.valid < data.size()) {
        auto c = static_cast<unsigned char>(data[i + seq.valid]);
        if (seq.valid == 1 ? !second_byte_ok(lead, c) : !is_continuation(c)) break;
        ++seq.valid;
    }
    return seq;
}

// Where, at or after `i`, the first byte is that does not start a complete, valid character.
std::size_t end_of_valid(std::string_view data, std::size_t i) {
    while ((i = skip_ascii(data, i)) < data.size()) {
        auto seq = sequence_at(data, i);
        if (seq.length == 0 || seq.valid < seq.length) return i;
        i += seq.length;
    }
    return i;
}

// Decodes `data` into `out`; answers where an incomplete last character begins
// (data.size() when nothing is left over). Valid text is copied in whole runs.
std::size_t decode_into(std::string_view data, std::string& out) {
    for (std::size_t i = 0;;) {
        std::size_t end = end_of_valid(data, i);
        out.append(data.substr(i, end - i));
        if (end == data.size()) return end;
        auto seq = sequence_at(data, end);
        if (seq.length > 0 && end + seq.valid == data.size()) return end;  // cut by the end of the data: may still complete
        out += replacement;
        i = end + seq.valid;
    }
}

}  // namespace

std::string Utf8Stream::decode(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + carry_.size());
    if (carry_.empty()) {
        std::size_t rest = decode_into(bytes, out);
        carry_.assign(bytes.substr(rest));
        return out;
    }
    std::string data = std::move(carry_);
    data.append(bytes);
    std::size_t rest = decode_into(data, out);
    carry_.assign(std::string_view(data).substr(rest));
    return out;
}

std::string Utf8Stream::decode_owned(std::string bytes) {
    if (carry_.empty() && end_of_valid(bytes, 0) == bytes.size()) return bytes;
    return decode(bytes);
}

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    decode_into(bytes, out);
    return out;
}

std::size_t next_char_boundary(std::string_view text, std::size_t pos) {
    for (int i = 0; i < 3 && pos < text.size() && is_continuation(static_cast<unsigned char>(text[pos])); ++i) ++pos;
    return pos;
}

}  // namespace kestrova::terminal
