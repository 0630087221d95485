/*
 * Makes and checks the session cookie without storing any session: the token is computed from the
 * secret alone. sign_session() derives it, set_session_cookie() wraps it for the browser, and
 * verify_session_cookie() derives it again and compares. The Cookie text to check comes from
 * request_cookie_text(), which yields nothing when a disallowed byte is present.
 */
#include "auth/session_cookie.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>
#include <optional>

#include "http/request.hpp"
#include "util/unicode_text.hpp"

namespace kestrova::auth {

namespace {

// The message the token signs; tokens of builds with another label do not match.
constexpr std::string_view session_label = "kestrova-auth";
// The label is part of every token, so changing it ends all sessions even when the secret stays.
static_assert(session_label.size() == 13);

// The loop variable is unsigned so that bytes from 0x80 up compare as greater than 0x7E and are
// refused.
bool is_cookie_text(std::string_view value) {
    for (unsigned char c : value)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    return true;
}

// The value of the first cookie called `kestrova_session`, if any.
std::optional<std::string_view> session_cookie_value(std::string_view header) {
    // Without a semicolon, substr takes the whole rest, so the last piece is examined before the
    // loop gives up. The first cookie of the name decides, even if a later one would hold the
    // right token.
    for (;;) {
        auto semicolon = header.find(';');
        auto piece = text::trim_white_space(header.substr(0, semicolon));
        if (auto eq = piece.find('='); eq != std::string_view::npos) {
            auto name = text::trim_white_space(piece.substr(0, eq));
            if (name == session_cookie_name) return text::trim_white_space(piece.substr(eq + 1));
        }
        if (semicolon == std::string_view::npos) return std::nullopt;
        header.remove_prefix(semicolon + 1);
    }
}

std::string with_secure_flag(std::string value) {
    if (secure_cookies_enabled()) value += "; Secure";
    return value;
}

}  // namespace

std::string sign_session(std::string_view secret) {
    // The data pointer of an empty view may be null. This gives HMAC a valid pointer, and with a
    // length of 0 the byte is not read as key.
    static const unsigned char no_key = 0;
    const auto* key = secret.empty() ? &no_key : reinterpret_cast<const unsigned char*>(secret.data());
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int mac_size = 0;
    HMAC(EVP_sha256(), key, static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(session_label.data()), session_label.size(), mac, &mac_size);
    static constexpr char hex[] = "0123456789abcdef";
    std::string token;
    token.reserve(2 * mac_size);
    // Each byte gives two digits, high half first: 0xa3 gives index 10, 'a', then index 3, '3'.
    // The 32 bytes of SHA-256 thus make 64 digits.
    for (unsigned int i = 0; i < mac_size; ++i) {
        token.push_back(hex[mac[i] >> 4]);
        token.push_back(hex[mac[i] & 0x0f]);
    }
    return token;
}

bool verify_session_cookie(std::string_view cookie_header, std::string_view secret) {
    const std::string expected = sign_session(secret);
    auto value = session_cookie_value(cookie_header);
    // The sizes must agree first, because the comparison reads expected.size() bytes from both
    // sides.
    if (!value || value->size() != expected.size()) return false;
    return CRYPTO_memcmp(value->data(), expected.data(), expected.size()) == 0;
}

std::string_view request_cookie_text(const http::Request& req) {
    auto cookie = req.header("cookie");
    if (!cookie || !is_cookie_text(*cookie)) return {};
    return *cookie;
}

std::string set_session_cookie(std::string_view token) {
    std::string cookie(session_cookie_name);
    // HttpOnly keeps page scripts from reading the token. The token is added without escaping, so
    // it must hold no semicolon or control characters; the hex digits of sign_session() meet this.
    cookie.append("=").append(token).append("; HttpOnly; SameSite=Lax; Path=/");
    return with_secure_flag(std::move(cookie));
}

std::string clear_session_cookie() {
    // Max-Age=0 makes the browser drop the cookie at once. Name and path must stay the same as in
    // set_session_cookie(), or the browser would treat it as another cookie.
    constexpr std::string_view attributes = "=; HttpOnly; SameSite=Lax; Path=/; Max-Age=0";
    std::string cookie;
    cookie.reserve(session_cookie_name.size() + attributes.size());
    cookie.append(session_cookie_name).append(attributes);
    return with_secure_flag(std::move(cookie));
}

bool secure_cookies_enabled() {
    // The static is initialised once, even with several threads, so later changes to the
    // environment have no effect until a restart.
    static const bool enabled = [] {
        const char* value = std::getenv("KESTROVA_SECURE_COOKIES");
        return value && std::string_view(value) == "1";
    }();
    return enabled;
}

}  // namespace kestrova::auth
