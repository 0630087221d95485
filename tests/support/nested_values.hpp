#pragma once

// Values nested far deeper than any real one, built without recursion, for the
// readers that must not overflow the stack on them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace kestrova::test {

// The BSON bytes of {"a": {"a": ... {}}} with `depth` documents inside the
// outer one, or of {"a": [[... []]]} with `depth` arrays.
inline std::string nested_bson(std::size_t depth, bool arrays = false) {
    auto append_length = [](std::string& out, std::size_t length) {
        for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((length >> shift) & 0xff);
    };
    std::string out;
    out.reserve(8 * depth + 5);
    // Each level: its length, then one element (type, one-letter key, the next
    // level) and the closing zero, which all come after the innermost level.
    for (std::size_t level = 0; level < depth; ++level) {
        append_length(out, 5 + 8 * (depth - level));
        out += arrays ? '\x04' : '\x03';
        out += arrays && level > 0 ? '0' : 'a';
        out += '\0';
    }
    append_length(out, 5);
    out.append(depth + 1, '\0');
    return out;
}

// `depth` JSON arrays, one inside the other.
inline std::string nested_json_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// How many arrays and objects lead down from `value`, each through its first
// member, and the value at the bottom: an empty one, or one that holds none.
template <class Json>
std::pair<std::size_t, Json> descent_of(const Json& value) {
    const Json* at = &value;
    std::size_t levels = 0;
    while (at->is_structured()) {
        ++levels;
        if (at->empty()) break;
        at = &*at->begin();
    }
    return {levels, *at};
}

}  // namespace kestrova::test
