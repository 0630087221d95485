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

// The BSON bytes of {"a": {"a": ... {"a": <code "f" with scope>}}} with
// `depth` documents inside the outer one, the code with scope in the
// innermost, its scope nested_bson(scope_depth).
inline std::string nested_code_with_scope_bson(std::size_t depth, std::size_t scope_depth) {
    auto length_of = [](std::size_t length) {
        std::string out;
        for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((length >> shift) & 0xff);
        return out;
    };
    // A document of one element under "a": its type, then its value.
    auto document_of = [&](char type, const std::string& value) {
        return length_of(4 + 3 + value.size() + 1) + type + std::string("a\0", 2) + value + '\0';
    };
    const std::string code("f\0", 2);
    const std::string scope = nested_bson(scope_depth);
    const std::string code_with_scope = length_of(4 + 4 + code.size() + scope.size()) + length_of(code.size()) + code +
                                        scope;
    std::string document = document_of('\x0f', code_with_scope);
    for (std::size_t level = 0; level < depth; ++level) document = document_of('\x03', document);
    return document;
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
