/*
 * Writes JSON string literals by copying runs of unchanged bytes in one go, breaking off only
 * where a byte needs escaping or is not valid UTF-8. A 256-entry table sorts the bytes, so plain
 * ASCII costs one lookup each.
 */
#include "record/json_text.hpp"

#include <array>

#include "util/utf8.hpp"

namespace kestrova::record {

namespace {

// 0: copy as is; 1: escape; 2: non-ASCII, check UTF-8.
constexpr auto escape_class = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = 1;
    t['"'] = 1;
    t['\\'] = 1;
    for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
    return t;
}();

void append_escape(std::string& out, unsigned char c) {
    switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    default: {
        static constexpr char hex[] = "0123456789abcdef";
        char buf[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        out.append(buf, 6);
    }
    }
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
    out.push_back('"');
    std::size_t run = 0;  // start of the pending unescaped run
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const unsigned char k = escape_class[c];
        if (k == 0) {
            ++i;
            continue;
        }
        if (k == 2) {
            std::size_t n = utf8::sequence_length(s, i);
            if (n != 0) {
                // A valid sequence joins the pending run and is copied with it later.
                i += n;
                continue;
            }
            // One U+FFFD per maximal subpart, as the lossy conversions write.
            out.append(s.data() + run, i - run);
            out += utf8::replacement_character;
            i += utf8::decode(s, i).length;
            // Restarting the run after the bad bytes keeps them out of the next append.
            run = i;
            continue;
        }
        out.append(s.data() + run, i - run);
        append_escape(out, c);
        run = ++i;
    }
    // Flushes the tail; a string with nothing to replace is copied whole here.
    out.append(s.data() + run, s.size() - run);
    out.push_back('"');
}

}  // namespace kestrova::record
