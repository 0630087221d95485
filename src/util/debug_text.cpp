/*
 * Turns strings, lists and optional strings into quoted, escaped text; the list and optional forms
 * pass their strings through debug_quoted, so escaping is decided in one place.
 */
#include "util/debug_text.hpp"

namespace kestrova::util {

std::string debug_quoted(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : text) {
        // Where char is signed, UTF-8 bytes are negative and would pass the `< 0x20` test below;
        // as unsigned they are copied unchanged.
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            out += "\\u{";
            if (byte >= 0x10) out += hex[byte >> 4];
            out += hex[byte & 0xf];
            out += '}';
        } else {
            out += c;
        }
    }
    return out + '"';
}

std::string debug_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += debug_quoted(items[i]);
    }
    return out + "]";
}

std::string debug_optional(const std::optional<std::string>& text) {
    return text ? "Some(" + debug_quoted(*text) + ")" : "None";
}

}  // namespace kestrova::util
