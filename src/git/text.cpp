/*
 * Cuts git's text output into pieces and turns single pieces into numbers or paths. The three
 * split functions answer views into the caller's text, which must outlive them, while unquote_path
 * answers a string of its own. Malformed input shows up as 0 or as the unchanged text, so a caller
 * gets no separate sign of failure.
 */
#include "git/text.hpp"

#include <charconv>

#include "util/unicode_text.hpp"
#include "util/utf8.hpp"

namespace kestrova::git {

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Only a "\r" before a real newline goes: "a\r\nb\r" gives "a" and "b\r".
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string_view> split_fields(std::string_view text, char separator, std::size_t max_fields) {
    std::vector<std::string_view> fields;
    // The loop stops one field early so that the rest stays whole: "a b c d" cut at spaces with a
    // limit of 3 gives "a", "b" and "c d". The result has at least one field, even for an empty
    // text or a limit of 0.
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
    // Both checks are needed: "12x" parses but stops before the end, and "4294967296" reaches the
    // end but is out of range; each gives 0.
    return error == std::errc{} && end == text.data() + text.size() ? value : 0;
}

std::string_view trim(std::string_view text) { return text::trim_white_space(text); }

std::vector<std::string_view> split_whitespace(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t start = 0, at = 0;
    while (at < text.size()) {
        if (std::size_t n = text::white_space_length(text, at)) {
            if (at > start) tokens.push_back(text.substr(start, at - start));
            at += n;
            // After white space start equals at, so a run of it adds no empty token.
            start = at;
        } else {
            ++at;
        }
    }
    if (at > start) tokens.push_back(text.substr(start));
    return tokens;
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
        // A backslash in last place means the closing quote was itself escaped, so the literal
        // never ended.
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
            // A first digit of at most 3 keeps the value within one byte: \303 gives 3, 24, then
            // 195. The index moves on by two only, as the loop adds the third step.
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
    // Conversion waits until all bytes are collected, because one character may span several
    // escapes, as \303\251 does for "é".
    return utf8::to_lossy(out);
}

}  // namespace kestrova::git
