/*
 * Renders an optional text byte by byte, keeping an absent one (None) distinct from an empty one
 * (Some("")).
 */
#include "sessions/debug_form.hpp"

#include <cstdio>

namespace kestrova::sessions {

std::string debug_form(const std::optional<std::string>& text) {
    if (!text) return "None";
    std::string out = "Some(\"";
    for (char c : *text) {
        // Unsigned, so that bytes of 0x80 and above reach the last branch and are copied unchanged
        // instead of comparing as negative.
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
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u{%x}", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\")";
}

}  // namespace kestrova::sessions
