#include "record/read_error.hpp"

namespace kestrova::record {

std::string ReadError::message() const {
    if (line == 0) return text;
    return text + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string ReadError::path_text() const {
    std::string out;
    for (const auto& s : path) {
        if (s.is_index) {
            out += '[';
            out += std::to_string(s.index);
            out += ']';
        } else {
            if (!out.empty()) out += '.';
            out += s.key;
        }
    }
    return out;
}

std::string ReadError::describe() const {
    auto p = path_text();
    if (p.empty()) return message();
    return p + ": " + message();
}

}  // namespace kestrova::record
