#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace kestrova::util {

// Base64 with the standard alphabet ("+", "/") and Base64url with the URL-safe
// alphabet ("-", "_") of RFC 4648. Encoding takes any bytes. Decoding is strict:
// a symbol outside the alphabet, a wrong length, a last symbol carrying bits
// beyond the data, or padding other than the canonical "=" ending (or any "="
// where padding is refused) is an error whose message names the fault and its
// offset, in the texts the stored formats were written against.
enum class Base64Padding {
    padded,  // "=" ending written, and required canonical on decoding
    none,    // no "=" written, and any "=" refused on decoding
};

struct Base64Error {
    enum class Kind { invalid_symbol, invalid_length, invalid_last_symbol, invalid_padding };
    Kind kind = Kind::invalid_symbol;
    std::size_t offset = 0;    // invalid_symbol, invalid_last_symbol: the byte's offset; invalid_length: the length
    unsigned char symbol = 0;  // invalid_symbol, invalid_last_symbol

    // "Invalid symbol 61, offset 2.", "Invalid input length: 5",
    // "Invalid last symbol 66, offset 3.", "Invalid padding".
    std::string message() const;
    bool operator==(const Base64Error&) const = default;
};

std::string base64_encode(std::string_view bytes, Base64Padding padding = Base64Padding::padded);
std::expected<std::string, Base64Error> base64_decode(std::string_view text,
                                                      Base64Padding padding = Base64Padding::padded);

// URL-safe texts (cursors, Web Push keys) are written and read without padding.
std::string base64url_encode(std::string_view bytes);
std::expected<std::string, Base64Error> base64url_decode(std::string_view text);

}  // namespace kestrova::util
