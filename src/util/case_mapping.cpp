/*
 * Maps case by way of UTF-16, the form ICU's case functions take: the UTF-8 is decoded, mapped,
 * then encoded again. A step that fails yields an empty string, which the later steps carry
 * through to the result.
 */
#include "util/case_mapping.hpp"

#include <unicode/ustring.h>

#include <cstdint>

namespace kestrova::text {

namespace {

constexpr UChar32 replacement_character = 0xFFFD;

// Runs an ICU function that writes into a buffer twice: once to learn the
// length, once to fill a buffer of that length. Empty when ICU fails.
template <typename Text, typename Write>
Text written(Write write) {
    UErrorCode status = U_ZERO_ERROR;
    Text out;
    const std::int32_t length = write(nullptr, 0, status);
    // Measuring with no buffer reports overflow unless the output is empty. ICU calls do nothing
    // when handed a failed status, so it is reset before the filling call.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        out.resize(static_cast<std::size_t>(length));
        write(out.data(), length, status);
    }
    // The exact-size buffer has no room for a terminating NUL; ICU reports that as a warning,
    // which U_FAILURE does not count.
    if (U_FAILURE(status)) return {};
    return out;
}

}  // namespace

std::string map_case(std::string_view utf8, CaseMapping mapping, const char* locale) {
    const auto utf16 = written<std::u16string>([&](UChar* dest, std::int32_t capacity, UErrorCode& status) {
        std::int32_t length = 0;
        u_strFromUTF8WithSub(dest, capacity, &length, utf8.data(), static_cast<std::int32_t>(utf8.size()),
                             replacement_character, nullptr, &status);
        return length;
    });
    // Measured afresh because mapping can change the length: upper-casing "ß" turns one UTF-16
    // unit into two, "SS".
    const auto mapped = written<std::u16string>([&](UChar* dest, std::int32_t capacity, UErrorCode& status) {
        const auto size = static_cast<std::int32_t>(utf16.size());
        return mapping == CaseMapping::lower ? u_strToLower(dest, capacity, utf16.data(), size, locale, &status)
                                             : u_strToUpper(dest, capacity, utf16.data(), size, locale, &status);
    });
    return written<std::string>([&](char* dest, std::int32_t capacity, UErrorCode& status) {
        std::int32_t length = 0;
        u_strToUTF8WithSub(dest, capacity, &length, mapped.data(), static_cast<std::int32_t>(mapped.size()),
                           replacement_character, nullptr, &status);
        return length;
    });
}

}  // namespace kestrova::text
