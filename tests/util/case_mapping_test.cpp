/*
 * Checks map_case and to_lower on UTF-8 text where mapping byte by byte would go wrong: results
 * that change length, or that depend on the locale or on a letter's place in its word.
 */
#include "util/case_mapping.hpp"

#include <gtest/gtest.h>

#include "util/unicode_text.hpp"

namespace kestrova::text {
namespace {

TEST(CaseMapping, FullMappingsLocalesAndMalformedInput) {
    struct Case {
        std::string in;
        CaseMapping mapping;
        const char* locale;
        std::string out;
    };
    // In the malformed row the literal is split because B is a hex digit and would be read as part
    // of the \xff escape. The cut-off sequence e2 82 yields one U+FFFD, not one for each byte.
    const Case cases[] = {
        {"\u00C0\u00C9\u00CE Abc", CaseMapping::lower, "", "\u00E0\u00E9\u00EE abc"},
        {"stra\u00DFe", CaseMapping::upper, "", "STRASSE"},                    // one letter becomes two
        {"\u0130stanbul", CaseMapping::lower, "", "i\u0307stanbul"},           // dotted capital I, root rules
        {"istanbul", CaseMapping::upper, "tr", "\u0130STANBUL"},               // the locale is honoured
        {"\u03A3\u0391\u03A3", CaseMapping::lower, "", "\u03C3\u03B1\u03C2"},  // final sigma
        {"a\xff"
         "B\xe2\x82",
         CaseMapping::lower, "", "a\uFFFDb\uFFFD"},  // malformed bytes
        {"", CaseMapping::upper, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(map_case(c.in, c.mapping, c.locale), c.out);
    }
}

TEST(CaseMapping, ToLowerTakesTheRootRulesBeyondAscii) {
    EXPECT_EQ(to_lower("MiXeD 123"), "mixed 123");
    EXPECT_EQ(to_lower("\u0130I"), "i\u0307i");
}

}  // namespace
}  // namespace kestrova::text
