/*
 * Turns spreadsheet values into text and cell references into zero-based positions, and collects
 * cells under size limits. Packed numbers are unpacked first and then go through the same
 * formatting as plain floating-point values. Errors given as text and as byte codes map to the
 * same names.
 */
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "documents/workbook.hpp"

namespace kestrova::documents {

std::expected<void, DocxError> SheetCells::add(SheetCell cell) {
    if (cells_.size() >= limits_->sheet_cells) return std::unexpected(DocxError::plain("sheet has too many cells"));
    // Subtracting from the limit avoids an overflowing sum, and cannot wrap while text_bytes_
    // stays within the limit. With a limit of 100 and 90 used, 10 more bytes pass and 11 are
    // refused, leaving the totals unchanged.
    if (cell.text.size() > limits_->sheet_text_bytes - text_bytes_)
        return std::unexpected(
            DocxError::plain("sheet's cell texts pass " + std::to_string(limits_->sheet_text_bytes) + " bytes"));
    text_bytes_ += cell.text.size();
    cells_.push_back(std::move(cell));
    return {};
}

std::string float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    constexpr double two_to_63 = 9223372036854775808.0;
    // Whole numbers print without a fraction, so 3.0 gives "3" and -0.0 gives "0". The bound is
    // strict because 2^63 does not fit the signed cast.
    if (value == std::trunc(value) && std::fabs(value) < two_to_63) {
        return std::to_string(static_cast<std::int64_t>(value));
    }
    // Shortest text that reads back as the same value, never with an exponent.
    char buffer[400];
    auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return std::string(buffer, written.ptr);
}

std::string bool_text(bool value) { return value ? "true" : "false"; }

std::string error_name(std::string_view written) {
    static constexpr std::pair<std::string_view, std::string_view> names[] = {
        {"#DIV/0!", "Div0"}, {"#N/A", "NA"},   {"#NAME?", "Name"},   {"#NULL!", "Null"},
        {"#NUM!", "Num"},    {"#REF!", "Ref"}, {"#VALUE!", "Value"}, {"#GETTING_DATA", "GettingData"},
    };
    for (const auto& [form, name] : names) {
        if (written == form) return std::string(name);
    }
    return std::string(written);
}

std::string error_code_name(std::uint8_t code) {
    switch (code) {
    case 0x00: return "Null";
    case 0x07: return "Div0";
    case 0x0F: return "Value";
    case 0x17: return "Ref";
    case 0x1D: return "Name";
    case 0x24: return "Num";
    case 0x2A: return "NA";
    case 0x2B: return "GettingData";
    }
    // An unknown code is shown in decimal: 0x2C gives "#ERR44".
    return "#ERR" + std::to_string(code);
}

// Bit 0 asks for a division by 100; bit 1 says the upper 30 bits are a signed integer, otherwise
// they are the top bits of a double. For 0x134B both are set: 4939 >> 2 is 1234, so the text is
// "12.34".
std::string rk_text(std::uint32_t rk) {
    const bool hundredths = rk & 1;
    double value;
    if (rk & 2) {
        value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
        const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFC) << 32;
        std::memcpy(&value, &bits, sizeof value);
    }
    return float_text(hundredths ? value / 100 : value);
}

// Letters count in base 26 with A as 1, so "AB12" gives 1 * 26 + 2 = 28, hence column 27 and row
// 11. A fifth letter is left to the number parser, which rejects it. On false, row and column are
// untouched.
bool parse_cell_reference(std::string_view reference, std::uint64_t& row, std::uint64_t& column) {
    std::size_t i = 0;
    std::uint64_t col = 0;
    while (i < reference.size() && i < 4 && std::isalpha(static_cast<unsigned char>(reference[i]))) {
        col = col * 26 + static_cast<std::uint64_t>(std::toupper(static_cast<unsigned char>(reference[i])) - 'A' + 1);
        ++i;
    }
    if (i == 0 || i == reference.size()) return false;
    std::uint64_t number = 0;
    auto parsed = std::from_chars(reference.data() + i, reference.data() + reference.size(), number);
    // The whole rest must be digits, and 0 is refused because row - 1 would wrap.
    if (parsed.ec != std::errc() || parsed.ptr != reference.data() + reference.size() || number == 0 ||
        number > (1ull << 32)) {
        return false;
    }
    row = number - 1;
    column = col - 1;
    return true;
}

}  // namespace kestrova::documents
