#include "git/text.hpp"

#include <charconv>

namespace kestrova::git {

namespace {

// Reads the UTF-8 sequence at the start of `s` (not empty). `valid` is its
// length when it is well formed, else 0; `consumed` is then the length of the
// maximal ill-formed prefix that one U+FFFD replaces, as lossy decoders do.
struct Sequence {
    std::size_t valid;
    std::size_t consumed;
};

Sequence read_sequence(std::string_view s) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {1, 1};
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        return {0, 1};
    }
    for (std::size_t i = 1; i < length; ++i) {
        const bool in_range = i < s.size() && byte(i) >= (i == 1 ? low : 0x80) &&
                              byte(i) <= (i == 1 ? high : 0xBF);
        if (!in_range) return {0, i};
    }
    return {length, length};
}

std::size_t utf8_sequence_length(std::string_view s) { return read_sequence(s).valid; }

// Decodes the code point at `s` (valid UTF-8 assumed where it is called).
char32_t code_point_at(std::string_view s, std::size_t length) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    switch (length) {
    case 1: return byte(0);
    case 2: return (char32_t(byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3: return (char32_t(byte(0) & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
        return (char32_t(byte(0) & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) |
               (char32_t(byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    }
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Length of a white-space character at the start of `s`, 0 when there is none.
std::size_t space_at_front(std::string_view s) {
    if (s.empty()) return 0;
    const std::size_t length = utf8_sequence_length(s);
    return length != 0 && is_unicode_space(code_point_at(s, length)) ? length : 0;
}

// Length of a white-space character at the end of `s`, 0 when there is none.
std::size_t space_at_back(std::string_view s) {
    for (std::size_t length = 1; length <= 3 && length <= s.size(); ++length) {
        std::string_view tail = s.substr(s.size() - length);
        if (utf8_sequence_length(tail) == length)
            return is_unicode_space(code_point_at(tail, length)) ? length : 0;
    }
    return 0;
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string_view> split_fields(std::string_view text, char separator,
                                           std::size_t max_fields) {
    std::vector<std::string_view> fields;
    while (fields.size() + 1 < max_fields) {
        const std::size_t at = text.find(separator);
        if (at == std::string_view::npos) break;
        fields.push_back(text.substr(0, at));
        text.remove_prefix(at + 1);
    }
    fields.push_back(text);
    return fields;
}

std::uint32_t parse_u32(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return 0;
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size() ? value : 0;
}

std::string_view trim(std::string_view text) {
    while (std::size_t n = space_at_front(text)) text.remove_prefix(n);
    while (std::size_t n = space_at_back(text)) text.remove_suffix(n);
    return text;
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t start = 0, at = 0;
    while (at < text.size()) {
        if (std::size_t n = space_at_front(text.substr(at))) {
            if (at > start) tokens.push_back(text.substr(start, at - start));
            at += n;
            start = at;
        } else {
            ++at;
        }
    }
    if (at > start) tokens.push_back(text.substr(start));
    return tokens;
}

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t length = utf8_sequence_length(bytes);
        if (length == 0) return false;
        bytes.remove_prefix(length);
    }
    return true;
}

std::string decode_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        // Runs of ASCII are the common case and are copied whole.
        std::size_t ascii = 0;
        while (ascii < bytes.size() && static_cast<unsigned char>(bytes[ascii]) < 0x80) ++ascii;
        out.append(bytes.substr(0, ascii));
        bytes.remove_prefix(ascii);
        if (bytes.empty()) break;
        if (std::size_t length = utf8_sequence_length(bytes)) {
            out.append(bytes.substr(0, length));
            bytes.remove_prefix(length);
        } else {
            out.append("\xEF\xBF\xBD");
            bytes.remove_prefix(read_sequence(bytes).consumed);
        }
    }
    return out;
}

std::string unquote_path(std::string_view text) {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::string(text);
    std::string out;
    const std::string_view body = text.substr(1, text.size() - 2);
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '"') return std::string(text);  // not one literal
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (++i == body.size()) return std::string(text);
        switch (const char e = body[i]) {
        case 'a': out.push_back('\a'); break;
        case 'b': out.push_back('\b'); break;
        case 't': out.push_back('\t'); break;
        case 'n': out.push_back('\n'); break;
        case 'v': out.push_back('\v'); break;
        case 'f': out.push_back('\f'); break;
        case 'r': out.push_back('\r'); break;
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        default: {
            // Three octal digits for one byte of the name.
            if (e < '0' || e > '3' || i + 2 >= body.size()) return std::string(text);
            int value = 0;
            for (std::size_t k = i; k < i + 3; ++k) {
                if (body[k] < '0' || body[k] > '7') return std::string(text);
                value = value * 8 + (body[k] - '0');
            }
            out.push_back(static_cast<char>(value));
            i += 2;
        }
        }
    }
    return decode_lossy(out);
}

}  // namespace kestrova::git
