#include <charconv>
#include <cmath>
#include <utility>

#include "documents/workbook.hpp"

namespace kestrova::documents {

std::string float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    constexpr double two_to_63 = 9223372036854775808.0;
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
    if (parsed.ec != std::errc() || parsed.ptr != reference.data() + reference.size() || number == 0 ||
        number > (1ull << 32)) {
        return false;
    }
    row = number - 1;
    column = col - 1;
    return true;
}

}  // namespace kestrova::documents
