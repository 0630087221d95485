/*
 * Builds the settings for a bot's HTTP requests from a time limit and an optional proxy text; no
 * connection is made here. The proxy text is split by a small URL parser, tried again as an HTTP
 * proxy if it seems to lack a scheme, checked against the accepted schemes and put together anew
 * for libcurl. The parser's reason for a failure travels up and ends in the invalid_proxy error.
 */
#include "telegram/http_client.hpp"

#include <algorithm>

namespace kestrova::telegram {

namespace {

// The host keeps the square brackets of an IPv6 address, and the userinfo stays as written,
// without percent-decoding, so both can be put back into a URL unchanged.
struct Url {
    std::string scheme;  // lower case
    std::string userinfo;
    std::string host;
    std::optional<std::uint32_t> port;
};

bool is_scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// relative and no_host may only mean that the scheme was left out, so parse_proxy_url tries again;
// bad is final.
enum class UrlFailure { relative, no_host, bad };

struct ParseFailure {
    UrlFailure kind;
    std::string text;
};

std::expected<std::uint32_t, ParseFailure> parse_port(std::string_view digits) {
    std::uint32_t port = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::unexpected(ParseFailure{UrlFailure::bad, "invalid port number"});
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        // Checking after each digit keeps the value small enough that the next multiplication
        // can't overflow, however long the text. Leading zeros are accepted: "0080" gives 80.
        if (port > 65535) return std::unexpected(ParseFailure{UrlFailure::bad, "invalid port number"});
    }
    return port;
}

std::expected<Url, ParseFailure> parse_url(std::string_view text) {
    std::size_t colon = text.find(':');
    bool has_scheme = colon != std::string_view::npos && colon > 0 &&
                      ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z')) &&
                      std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon), is_scheme_char);
    if (!has_scheme) return std::unexpected(ParseFailure{UrlFailure::relative, "relative URL without a base"});
    Url url;
    url.scheme = lower(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);
    if (!rest.starts_with("//")) return std::unexpected(ParseFailure{UrlFailure::no_host, "URL has no host"});
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // The last '@' separates the userinfo, so a password may contain one: "u:p@x@host:80" gives
    // the userinfo "u:p@x" and leaves "host:80".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        url.userinfo = authority.substr(0, at);
        authority.remove_prefix(at + 1);
    }
    std::string_view port_text;
    // Handled before the search for a port colon, because an IPv6 address has colons of its own.
    // "[::1]:3128" gives the host "[::1]" and the port text "3128".
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos)
            return std::unexpected(ParseFailure{UrlFailure::bad, "invalid IPv6 address"});
        url.host = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (!after.starts_with(':')) return std::unexpected(ParseFailure{UrlFailure::bad, "invalid port number"});
            port_text = after.substr(1);
        }
    } else if (auto port_colon = authority.rfind(':'); port_colon != std::string_view::npos) {
        url.host = authority.substr(0, port_colon);
        port_text = authority.substr(port_colon + 1);
    } else {
        url.host = authority;
    }
    if (url.host.empty()) return std::unexpected(ParseFailure{UrlFailure::bad, "empty host"});
    constexpr std::string_view forbidden = " \t\r\n<>\\^|%\"";
    if (url.host.find_first_of(forbidden) != std::string::npos)
        return std::unexpected(ParseFailure{UrlFailure::bad, "invalid domain character"});
    // A colon with nothing after it counts as no port, so the SOCKS default can still apply.
    if (!port_text.empty()) {
        auto port = parse_port(port_text);
        if (!port) return std::unexpected(port.error());
        url.port = *port;
    }
    return url;
}

bool is_socks(std::string_view scheme) {
    return scheme == "socks4" || scheme == "socks4a" || scheme == "socks5" || scheme == "socks5h";
}

// The proxy URL libcurl takes, or the parser's reason.
std::expected<std::string, std::string> parse_proxy_url(std::string_view text) {
    auto url = parse_url(text);
    if (!url && url.error().kind != UrlFailure::bad) {
        // "127.0.0.1:8080" and "proxy.local:3128" name HTTP proxies.
        auto with_scheme = parse_url("http://" + std::string(text));
        // Reports the reason from the first attempt, about the text as the user typed it: "a b:80"
        // fails as a relative URL, not for the blank in its host.
        if (!with_scheme) return std::unexpected(url.error().text);
        url = std::move(with_scheme);
    }
    if (!url) return std::unexpected(url.error().text);
    if (url->scheme != "http" && url->scheme != "https" && !is_socks(url->scheme))
        return std::unexpected("unsupported proxy scheme '" + url->scheme + "'");
    if (!url->port && is_socks(url->scheme)) url->port = 1080;
    std::string out = url->scheme + "://";
    if (!url->userinfo.empty()) out += url->userinfo + "@";
    out += url->host;
    if (url->port) out += ":" + std::to_string(*url->port);
    return out;
}

}  // namespace

std::expected<HttpClient, BotApiError> build_client(const std::optional<std::string>& proxy_url,
                                                    std::uint32_t timeout_seconds) {
    HttpClient client;
    client.timeout = std::chrono::seconds(timeout_seconds);
    // Only an absent setting leaves the proxy unset; a text that is present but empty is parsed
    // and fails.
    if (proxy_url) {
        auto proxy = parse_proxy_url(*proxy_url);
        if (!proxy)
            return std::unexpected(
                BotApiError{BotApiError::Kind::invalid_proxy, 0, "'" + *proxy_url + "': " + proxy.error()});
        client.proxy = std::move(*proxy);
    }
    return client;
}

}  // namespace kestrova::telegram
