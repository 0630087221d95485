/*
 * Formats doubles in three styles. Files and messages share a path that takes the shortest
 * round-trip digits from std::to_chars and lays them out by exponent, while answers use the JSON
 * library's own dump. The shared path handles finite values only, so its callers write NaN and
 * infinities themselves first.
 */
#include "record/number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrova::record {

namespace {

struct Decimal {
    bool negative = false;
    std::string digits;  // shortest round-trip digits, no leading zeros
    int exponent = 0;    // power of ten of the first digit
};

// Splits v into sign, digits and exponent: 1500 prints as 1.5e+03 and gives digits 15 with
// exponent 3.
Decimal shortest(double v) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view s(buf, std::size_t(end - buf));
    Decimal d;
    if (!s.empty() && s.front() == '-') {
        d.negative = true;
        s.remove_prefix(1);
    }
    auto e = s.find('e');
    std::string_view mantissa = s.substr(0, e);
    for (char c : mantissa)
        if (c != '.') d.digits.push_back(c);
    // std::atoi needs a terminated string, hence the copy, and accepts the plus sign and leading
    // zero in +03.
    d.exponent = std::atoi(std::string(s.substr(e + 1)).c_str());
    while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
    return d;
}

// Plain decimal for exponents -5..15, scientific otherwise; `plus` writes "e+N".
void append_float(std::string& out, double v, bool plus) {
    if (v == 0) {
        // Negative zero compares equal to zero, so only signbit can tell them apart.
        out += std::signbit(v) ? "-0.0" : "0.0";
        return;
    }
    Decimal d = shortest(v);
    if (d.negative) out.push_back('-');
    const int n = int(d.digits.size());
    const int e = d.exponent;
    if (e >= -5 && e <= 15) {
        if (e < 0) {
            out += "0.";
            // For 0.00015, digits 15 and exponent -4 give three zeros after the point.
            out.append(std::size_t(-e - 1), '0');
            out += d.digits;
        } else if (e + 1 >= n) {
            out += d.digits;
            // Pads up to the units place: 1500 has two digits and exponent 3, so two zeros follow.
            out.append(std::size_t(e + 1 - n), '0');
            out += ".0";
        } else {
            // The point falls inside the digits: 12.5 has digits 125 and exponent 1, so two go
            // before it.
            out.append(d.digits, 0, std::size_t(e + 1));
            out.push_back('.');
            out.append(d.digits, std::size_t(e + 1));
        }
        return;
    }
    out.push_back(d.digits[0]);
    if (n > 1) {
        out.push_back('.');
        out.append(d.digits, 1);
    }
    out.push_back('e');
    if (e < 0)
        out.push_back('-');
    else if (plus)
        out.push_back('+');
    out += std::to_string(std::abs(e));
}

}  // namespace

void append_file_float(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    append_float(out, value, true);
}

// dump() writes NaN and infinities as null, so no check is needed.
void append_answer_float(std::string& out, double value) { out += nlohmann::ordered_json(value).dump(); }

void append_message_float(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    append_float(out, value, false);
}

}  // namespace kestrova::record
