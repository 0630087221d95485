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

// Decodes `data` into `out`; answers where an incomplete last character begins
// (data.size() when nothing is left over). Valid text is copied in whole runs.
std::size_t decode_into(std::string_view data, std::string& out) {
    std::size_t i = 0;
    std::size_t run = 0;  // start of the valid bytes not copied yet
    auto copy_run = [&] { out.append(data.substr(run, i - run)); };
    while ((i = skip_ascii(data, i)) < data.size()) {
        auto lead = static_cast<unsigned char>(data[i]);
        std::size_t len = sequence_length(lead);
        std::size_t good = 1;  // bytes of this sequence that are valid so far
        while (len > 0 && good < len && i + good < data.size()) {
            auto c = static_cast<unsigned char>(data[i + good]);
            if (good == 1 ? !second_byte_ok(lead, c) : !is_continuation(c)) break;
            ++good;
        }
        if (len > 0 && good == len) {
            i += len;
            continue;
        }
        copy_run();
        if (len > 0 && i + good == data.size()) return i;  // cut by the end of the data: may still complete
        out += replacement;
        i += len == 0 ? 1 : good;
        run = i;
    }
    copy_run();
    return data.size();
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
