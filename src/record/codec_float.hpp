#pragma once

// 32-bit floats in records.

#include <charconv>
#include <cstdlib>

#include "record/codec_value.hpp"

namespace kestrova::record::detail {

// Written with the shortest digits that read back as the same float ("12.5",
// "100.0", not "12.500000238"), through the double writer.
template <>
struct Codec<float> {
    template <class Src>
    static bool read(Src& src, float& out) {
        double wide = 0;
        if (!Codec<double>::read(src, wide)) return false;
        out = static_cast<float>(wide);
        return true;
    }
    template <class Sink>
    static void write(Sink& s, float v, WriteMode mode) {
        char digits[32];
        auto end = std::to_chars(digits, digits + sizeof digits - 1, v).ptr;
        *end = '\0';
        Codec<double>::write(s, std::strtod(digits, nullptr), mode);
    }
};

}  // namespace kestrova::record::detail
