#pragma once

#include <string>
#include <string_view>

namespace kestrova::http {
struct Request;
}

namespace kestrova::auth {

inline constexpr std::string_view session_cookie_name = "kestrova_session";

// The session token: HMAC-SHA-256 of a fixed label keyed by the secret's
// bytes, as 64 lower-case hex digits. Every browser gets the same token while
// the secret stays; replacing the secret ends every session.
std::string sign_session(std::string_view secret);

// True when the first `kestrova_session` cookie of the Cookie header text
// holds the token of `secret` (compared in constant time).
bool verify_session_cookie(std::string_view cookie_header, std::string_view secret);

// The Cookie text the checks read: the first Cookie field when it holds only
// tab and printable ASCII, else the empty text.
std::string_view request_cookie_text(const http::Request& req);

// Set-Cookie values that store the token and that delete the cookie; both end
// with "; Secure" when KESTROVA_SECURE_COOKIES is exactly "1".
std::string set_session_cookie(std::string_view token);
std::string clear_session_cookie();

// Read once, at first use.
bool secure_cookies_enabled();

}  // namespace kestrova::auth
