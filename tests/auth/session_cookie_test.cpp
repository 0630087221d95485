/*
 * Pins the session token to an HMAC computed independently here, then checks which Cookie header
 * texts verify against it, which header field of a request is read, and the exact values sent to
 * set or clear the cookie. The token depends on nothing but the secret, so the header cases build
 * their text from sign_session and hand the same secret to verify_session_cookie.
 */
#include <gtest/gtest.h>

#include <openssl/hmac.h>

#include "auth/session_cookie.hpp"
#include "http/request.hpp"
#include "support/pattern.hpp"

namespace kestrova::auth {
namespace {

std::string hmac_hex(std::string_view key, std::string_view message) {
    unsigned char mac[32];
    unsigned int size = 0;
    // An empty view can carry a null data pointer, so an empty key goes in as a real address with
    // length 0.
    static const unsigned char zero = 0;
    HMAC(EVP_sha256(), key.empty() ? &zero : reinterpret_cast<const unsigned char*>(key.data()), int(key.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &size);
    std::string hex;
    // Room for two hex digits and the terminating null; a 32-byte digest becomes 64 characters.
    char buf[3];
    for (unsigned i = 0; i < size; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", mac[i]);
        hex += buf;
    }
    return hex;
}

TEST(SessionToken, IsTheHmacOfTheLabelUnderTheSecretBytes) {
    // 100 bytes is longer than the 64-byte SHA-256 block, so HMAC hashes this key first; the empty
    // secret covers the other end.
    const std::string long_secret(100, 's');
    for (std::string secret : {std::string("abc"), std::string(), long_secret}) {
        auto token = sign_session(secret);
        EXPECT_TRUE(test::matches(token, "[0-9a-f]{64}")) << token;
        EXPECT_EQ(token, hmac_hex(secret, "kestrova-auth"));
    }
    EXPECT_NE(sign_session("a"), sign_session("b"));
    EXPECT_EQ(sign_session("a"), sign_session("a"));
}

TEST(SessionCookie, FirstSessionCookieDecides) {
    const std::string secret = "0123456789abcdef";
    const std::string token = sign_session(secret);
    std::string upper = token;
    for (auto& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::string header;
        bool valid;
    };
    // Spaces around name and value are dropped and malformed pairs are skipped, but a wrong first
    // value is not rescued by a right one after it. Name and value are case-sensitive, and quotes
    // count as part of the value.
    const Case cases[] = {
        {"kestrova_session=" + token, true},
        {"theme=dark; kestrova_session=" + token, true},
        {"  kestrova_session  =  " + token + "  ", true},
        {"junk; =x; ; kestrova_session=" + token, true},
        {"kestrova_session=wrong; kestrova_session=" + token, false},
        {"kestrova_session=" + upper, false},
        {"kestrova_session=\"" + token + "\"", false},
        {"Kestrova_session=" + token, false},
        {"kestrova_session=" + token.substr(1), false},
        {"kestrova_session=" + token + "0", false},
        {"other=" + token, false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(verify_session_cookie(c.header, secret), c.valid) << c.header;
    EXPECT_FALSE(verify_session_cookie("kestrova_session=" + token, "another secret"));
}

TEST(SessionCookie, RequestCookieTextIsTheFirstPrintableField) {
    auto req = http::Request::make("GET", "/");
    EXPECT_EQ(request_cookie_text(req), "");
    req.headers.add("cookie", "a=1;\tb=2");
    req.headers.add("cookie", "c=3");
    // A tab passes as printable, and the second field is neither joined nor used.
    EXPECT_EQ(request_cookie_text(req), "a=1;\tb=2");

    auto non_ascii = http::Request::make("GET", "/");
    non_ascii.headers.add("cookie", "name=caf\xC3\xA9; kestrova_session=x");
    // One byte outside ASCII discards the whole field, including the plain session cookie behind
    // it.
    EXPECT_EQ(request_cookie_text(non_ascii), "");
    auto control = http::Request::make("GET", "/");
    control.headers.add("cookie", std::string("a=\x01; kestrova_session=x"));
    EXPECT_EQ(request_cookie_text(control), "");
}

TEST(SessionCookie, HeaderValuesWithoutTheSecureSwitch) {
    // KESTROVA_SECURE_COOKIES is unset in the test environment (the switch is
    // checked end to end against the server binary).
    ASSERT_FALSE(secure_cookies_enabled());
    EXPECT_EQ(set_session_cookie("abc"), "kestrova_session=abc; HttpOnly; SameSite=Lax; Path=/");
    // Max-Age=0 makes the browser drop the cookie at once; Path has to match the one it was set
    // with.
    EXPECT_EQ(clear_session_cookie(), "kestrova_session=; HttpOnly; SameSite=Lax; Path=/; Max-Age=0");
}

}  // namespace
}  // namespace kestrova::auth
