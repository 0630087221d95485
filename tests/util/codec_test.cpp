/*
 * Checks the text encodings and error texts: Base64 in its standard and URL forms, version 4 UUIDs
 * and operating system errors. The Base64 tests go from fixed vectors through random round trips
 * to refused input, where the exact message matters as well as the refusal.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "support/pattern.hpp"
#include "util/base64.hpp"
#include "util/os_error.hpp"
#include "util/uuid.hpp"

namespace kestrova::util {
namespace {

TEST(Base64, EncodesTheRfc4648Vectors) {
    struct Case {
        std::string bytes, padded, unpadded, url;
    };
    // The last row is the one that tells the alphabets apart: fb ff bf splits into the six-bit
    // values 62, 63, 62, 63, written +/+/ in the standard form and -_-_ in the URL form.
    std::vector<Case> cases = {
        {"", "", "", ""},
        {"f", "Zg==", "Zg", "Zg"},
        {"fo", "Zm8=", "Zm8", "Zm8"},
        {"foo", "Zm9v", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy"},
        {"\xfb\xff\xbf", "+/+/", "+/+/", "-_-_"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64_encode(c.bytes), c.padded);
        EXPECT_EQ(base64_encode(c.bytes, Base64Padding::none), c.unpadded);
        EXPECT_EQ(base64url_encode(c.bytes), c.url);
        EXPECT_EQ(base64_decode(c.padded), c.bytes);
        EXPECT_EQ(base64_decode(c.unpadded, Base64Padding::none), c.bytes);
        EXPECT_EQ(base64url_decode(c.url), c.bytes);
    }
}

TEST(Base64, RoundTripsRandomBytes) {
    // The fixed seed makes a failure repeatable. Sizes 0 to 199 cover each remainder modulo 3, and
    // so endings with no, one and two padding characters.
    std::mt19937 random(7);
    for (int size = 0; size < 200; ++size) {
        std::string bytes(size, '\0');
        for (auto& b : bytes) b = static_cast<char>(random());
        EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
        EXPECT_EQ(base64url_decode(base64url_encode(bytes)), bytes);
    }
}

TEST(Base64, RefusesMalformedTextWithTheDecodersMessages) {
    struct Case {
        std::string text;
        Base64Padding padding;
        std::string message;
    };
    const auto padded = Base64Padding::padded;
    const auto none = Base64Padding::none;
    // Messages give the byte in decimal and its offset from zero. Five characters are one too
    // many, since six left-over bits cannot fill a byte. A last symbol is refused when its unused
    // bits are not zero: in Zh== the h is 33, binary 100001, and its low four bits belong to no
    // byte, whereas g is 32 and passes. In Zm9= the 9 is 61, binary 111101, with two spare bits
    // that are not zero.
    std::vector<Case> cases = {
        {"Zm9v!mFy", padded, "Invalid symbol 33, offset 4."},
        {"Zm9vYmFy\n", padded, "Invalid symbol 10, offset 8."},
        {"Zm!vYmFy\n", padded, "Invalid symbol 10, offset 8."},  // a stray last byte is named first
        {"Zm9vY", padded, "Invalid input length: 5"},
        {"Z", padded, "Invalid input length: 1"},
        {"Zm9", padded, "Invalid padding"},
        {"Zm8", padded, "Invalid padding"},
        {"Zg=", padded, "Invalid padding"},
        {"Zg==", none, "Invalid padding"},
        {"Zm9vYg=", padded, "Invalid padding"},
        {"Z===", padded, "Invalid symbol 61, offset 1."},
        {"====", padded, "Invalid symbol 61, offset 0."},
        {"Zg==Zm9v", padded, "Invalid symbol 61, offset 2."},
        {"Zm=v", padded, "Invalid symbol 61, offset 2."},
        {"Zm9vYmFy=", padded, "Invalid symbol 61, offset 8."},
        {"Zh==", padded, "Invalid last symbol 104, offset 1."},
        {"Zm9=", padded, "Invalid last symbol 57, offset 2."},
        {"Zh", none, "Invalid last symbol 104, offset 1."},
        {"Zm-v", padded, "Invalid symbol 45, offset 2."},
    };
    for (const auto& c : cases) {
        auto result = base64_decode(c.text, c.padding);
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(result.error().message(), c.message) << c.text;
    }
    struct UrlCase {
        std::string text, message;
    };
    // The URL form is written without padding, so == is refused here, and + is outside its
    // alphabet just as - is outside the standard one.
    for (const auto& c : std::vector<UrlCase>{{"Zm9vYg==", "Invalid padding"},
                                              {"Zm9v+mFy", "Invalid symbol 43, offset 4."},
                                              {"Zm9vYh", "Invalid last symbol 104, offset 5."},
                                              {"Zm9vY", "Invalid input length: 5"}}) {
        auto result = base64url_decode(c.text);
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(result.error().message(), c.message) << c.text;
    }
}

TEST(Uuid, IsARandomVersion4InCanonicalForm) {
    std::set<std::string> seen;
    for (int i = 0; i < 10000; ++i) {
        auto id = uuid_v4();
        ASSERT_TRUE(test::matches(id, test::uuid_v4_pattern)) << id;
        seen.insert(id);
    }
    // The set drops duplicates, so the full size shows that no id came twice.
    EXPECT_EQ(seen.size(), 10000u);
}

TEST(OsError, ReadsLikeTheSystemMessageWithItsNumber) {
    // The wording and the numbers are those of Linux, where ENOENT is 2 and EACCES is 13.
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace kestrova::util
