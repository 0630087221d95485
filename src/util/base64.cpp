/*
 * Converts between bytes and Base64 text, with one encoder and one decoder serving both alphabets.
 * The encoder indexes an alphabet string; the decoder looks symbols up in a table built from it at
 * compile time. Decoding turns whole quads into three bytes each, then leaves the last symbols, at
 * most four, to decode_suffix, which alone accepts padding and checks length and leftover bits.
 * The first fault found ends decoding, so the order of the checks decides which error the caller
 * sees.
 */
#include "util/base64.hpp"

#include <array>
#include <cstdint>

namespace kestrova::util {

namespace {

constexpr std::string_view standard_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view url_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::uint8_t invalid = 0xff;
constexpr char pad = '=';

using DecodeTable = std::array<std::uint8_t, 256>;

// Inverts the alphabet, so 'A' gives 0 and 'B' gives 1. Other bytes keep 0xff, which no 6-bit
// value can equal; "=" is among them, so padding inside the body is refused as an invalid symbol.
constexpr DecodeTable make_table(std::string_view alphabet) {
    DecodeTable table{};
    table.fill(invalid);
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return table;
}

constexpr DecodeTable standard_table = make_table(standard_alphabet);
constexpr DecodeTable url_table = make_table(url_alphabet);

std::string encode(std::string_view bytes, std::string_view alphabet, Base64Padding padding) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // The step through unsigned char keeps a byte of 0x80 or more from being sign-extended over
    // its neighbours in n.
    auto byte = [&](std::size_t at) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        // "Man" is 0x4d616e, which splits into 19, 22, 5 and 46 and gives "TWFu".
        std::uint32_t n = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        out.push_back(alphabet[n >> 18 & 63]);
        out.push_back(alphabet[n >> 12 & 63]);
        out.push_back(alphabet[n >> 6 & 63]);
        out.push_back(alphabet[n & 63]);
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 0) return out;
    // Missing bytes count as zero bits, which decode_suffix insists on: "M" gives 19 and 16, so
    // "TQ", then "==" when padded.
    std::uint32_t n = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    out.push_back(alphabet[n >> 18 & 63]);
    out.push_back(alphabet[n >> 12 & 63]);
    if (rest == 2) out.push_back(alphabet[n >> 6 & 63]);
    if (padding == Base64Padding::padded) out.append(rest == 2 ? 1 : 2, pad);
    return out;
}

Base64Error invalid_symbol(std::size_t offset, char symbol) {
    return {Base64Error::Kind::invalid_symbol, offset, static_cast<unsigned char>(symbol)};
}

// The last quad (or the 1 to 3 symbols after the last whole quad) may hold
// padding; it is checked on its own, in the order the error texts depend on.
std::expected<void, Base64Error> decode_suffix(std::string_view text, std::size_t start, const DecodeTable& table,
                                               Base64Padding padding, std::string& out) {
    // Zeros stand in for absent symbols when bits is put together.
    std::array<std::uint32_t, 4> morsels{};
    std::size_t morsel_count = 0;
    std::size_t pad_count = 0;
    std::size_t first_pad = 0;
    char last_symbol = 0;
    for (std::size_t k = 0; start + k < text.size(); ++k) {
        char c = text[start + k];
        if (c == pad) {
            // A byte needs two symbols, so "=" cannot come before the third place: "T===" fails at
            // offset 1.
            if (k < 2) return std::unexpected(invalid_symbol(start + k, c));
            if (pad_count == 0) first_pad = k;
            ++pad_count;
            continue;
        }
        // A symbol after padding puts the blame on the first "=": "TQ=A" reports offset 2.
        if (pad_count > 0) return std::unexpected(invalid_symbol(start + first_pad, pad));
        std::uint8_t value = table[static_cast<unsigned char>(c)];
        if (value == invalid) return std::unexpected(invalid_symbol(start + k, c));
        last_symbol = c;
        morsels[morsel_count++] = value;
    }
    // One symbol holds 6 bits, less than a byte: "TWFuT" reports length 5. Empty text passes and
    // decodes to nothing.
    if (!text.empty() && morsel_count < 2)
        return std::unexpected(Base64Error{Base64Error::Kind::invalid_length, start + morsel_count});
    bool padding_ok = padding == Base64Padding::padded ? (pad_count + morsel_count) % 4 == 0 : pad_count == 0;
    if (!padding_ok) return std::unexpected(Base64Error{Base64Error::Kind::invalid_padding});

    // 2, 3 or 4 symbols give 1, 2 or 3 bytes.
    std::size_t byte_count = morsel_count * 6 / 8;
    std::uint32_t bits = morsels[0] << 26 | morsels[1] << 20 | morsels[2] << 14 | morsels[3] << 8;
    // The data sits at the top of bits, and whatever lies below the whole bytes must be zero, so
    // that each result has one spelling. "TR==" ends in 17 where "TQ==" has 16; its spare bit is
    // set, and it fails at offset 1.
    if ((bits & (~std::uint32_t{0} >> (byte_count * 8))) != 0)
        return std::unexpected(Base64Error{Base64Error::Kind::invalid_last_symbol, start + morsel_count - 1,
                                           static_cast<unsigned char>(last_symbol)});
    for (std::size_t i = 0; i < byte_count; ++i) out.push_back(static_cast<char>(bits >> (24 - 8 * i) & 0xff));
    return {};
}

std::expected<std::string, Base64Error> decode(std::string_view text, const DecodeTable& table, Base64Padding padding) {
    std::size_t remainder = text.size() % 4;
    // A stray last byte (a newline, say) is named before anything else.
    if (remainder == 1) {
        char last = text.back();
        if (last != pad && table[static_cast<unsigned char>(last)] == invalid)
            return std::unexpected(invalid_symbol(text.size() - 1, last));
    }
    std::size_t whole = text.size() - remainder;
    // With a length divisible by four the last quad is held back, as it may be padded: 8 symbols
    // give a body of 4, while 10 give 8 and leave 2.
    std::size_t body = remainder == 0 ? (whole >= 4 ? whole - 4 : 0) : whole;

    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    for (std::size_t i = 0; i < body; i += 4) {
        std::uint32_t n = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            std::uint8_t value = table[static_cast<unsigned char>(text[i + k])];
            if (value == invalid) return std::unexpected(invalid_symbol(i + k, text[i + k]));
            n = n << 6 | value;
        }
        out.push_back(static_cast<char>(n >> 16 & 0xff));
        out.push_back(static_cast<char>(n >> 8 & 0xff));
        out.push_back(static_cast<char>(n & 0xff));
    }
    if (auto suffix = decode_suffix(text, body, table, padding, out); !suffix) return std::unexpected(suffix.error());
    return out;
}

}  // namespace

std::string Base64Error::message() const {
    switch (kind) {
    case Kind::invalid_symbol:
        return "Invalid symbol " + std::to_string(symbol) + ", offset " + std::to_string(offset) + ".";
    case Kind::invalid_length: return "Invalid input length: " + std::to_string(offset);
    case Kind::invalid_last_symbol:
        return "Invalid last symbol " + std::to_string(symbol) + ", offset " + std::to_string(offset) + ".";
    case Kind::invalid_padding: return "Invalid padding";
    }
    // Reached only if kind holds none of the listed values.
    return "Invalid padding";
}

std::string base64_encode(std::string_view bytes, Base64Padding padding) {
    return encode(bytes, standard_alphabet, padding);
}

std::expected<std::string, Base64Error> base64_decode(std::string_view text, Base64Padding padding) {
    return decode(text, standard_table, padding);
}

std::string base64url_encode(std::string_view bytes) { return encode(bytes, url_alphabet, Base64Padding::none); }

// The error for "=" depends on its place: "TQ==" gives invalid_padding, but "TWFu=" gives
// invalid_symbol at offset 4.
std::expected<std::string, Base64Error> base64url_decode(std::string_view text) {
    return decode(text, url_table, Base64Padding::none);
}

}  // namespace kestrova::util
