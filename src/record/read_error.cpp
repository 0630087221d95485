/*
 * Builds the readable forms of a read error; describe() puts the path before the message when
 * there is one.
 */
#include "record/read_error.hpp"

namespace kestrova::record {

std::string ReadError::message() const {
    std::string out = text;
    if (line == 0) return out;
    out.append(" at line ").append(std::to_string(line)).append(" column ").append(std::to_string(column));
    return out;
}

std::string ReadError::path_text() const {
    std::string out;
    for (const auto& s : path) {
        if (s.is_index) {
            out += '[';
            out += std::to_string(s.index);
            out += ']';
        } else {
            // A dot only separates, so a leading key has none, while a key after an index does:
            // [2].name.
            if (!out.empty()) out += '.';
            out += s.key;
        }
    }
    return out;
}

std::string ReadError::describe() const {
    std::string out = path_text();
    if (out.empty()) return message();
    out.append(": ").append(message());
    return out;
}

}  // namespace kestrova::record
