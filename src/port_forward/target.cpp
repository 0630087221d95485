/*
 * Works out where a forwarded request goes and which headers may travel with it, purely by
 * handling text. The target comes from the request's own path in route_target or from the page
 * named by the Referer in referer_target; both read the port with parse_port and build the result
 * with with_path_and_query. The other functions filter hop-by-hop fields and this server's session
 * cookie out of requests and answers, and tell whether an answer has a body.
 */
#include "port_forward/target.hpp"

#include <algorithm>
#include <array>

#include "auth/request_origin.hpp"
#include "auth/session_cookie.hpp"
#include "util/ascii_text.hpp"

namespace kestrova::port_forward {

namespace {

bool visible_ascii_or_tab(std::string_view text) {
    // As unsigned char, bytes from 0x80 up compare as large values and are refused; as a signed
    // char they would be negative.
    for (unsigned char c : text)
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    return true;
}

// Splits "path?query" keeping the "?" with the query; "/" for an empty path.
Target with_path_and_query(std::uint16_t port, std::string_view path_and_query) {
    auto question = path_and_query.find('?');
    // Without a "?" the position is npos, and substr takes the whole text. "?a=1" gives the path
    // "/" and the suffix "?a=1".
    std::string_view path = path_and_query.substr(0, question);
    Target target;
    target.port = port;
    target.path = path.empty() ? "/" : std::string(path);
    if (question != std::string_view::npos) target.query_suffix = std::string(path_and_query.substr(question));
    return target;
}

}  // namespace

std::string Target::http_url() const { return "http://127.0.0.1:" + std::to_string(port) + path + query_suffix; }
std::string Target::ws_url() const { return "ws://127.0.0.1:" + std::to_string(port) + path + query_suffix; }

std::string_view target_error_text(TargetError error) {
    return error == TargetError::invalid_path ? "Invalid proxy path" : "Invalid port number";
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + std::uint32_t(c - '0');
        // Tested after each digit, so value never exceeds 655359 and cannot wrap, however long the
        // text is.
        if (value > 65535) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::expected<Target, TargetError> route_target(std::string_view request_target) {
    constexpr std::string_view prefix = "/fw/";
    auto question = request_target.find('?');
    std::string_view path = request_target.substr(0, question);
    if (!path.starts_with(prefix)) return std::unexpected(TargetError::invalid_path);
    std::string_view after = request_target.substr(prefix.size());
    // A slash inside the query must not count, so the search ends at the "?". Without a query,
    // npos less the prefix length is still a huge count, which substr limits to the text.
    auto slash = after.substr(0, question - prefix.size()).find('/');
    // For "/fw/8080/a?x=1" the slash is at 4 and the query at 6 of the rest, so the port is "8080"
    // and "/a?x=1" remains. For "/fw/8080?x=1" the query ends the port.
    auto port_end = std::min(slash, question == std::string_view::npos ? after.size() : question - prefix.size());
    auto port = parse_port(after.substr(0, port_end));
    if (!port) return std::unexpected(TargetError::invalid_port);
    return with_path_and_query(*port, after.substr(port_end));
}

std::optional<Target> referer_target(std::string_view referer, std::string_view host, std::string_view request_target) {
    if (!visible_ascii_or_tab(referer)) return std::nullopt;
    auto scheme_end = referer.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    auto scheme = referer.substr(0, scheme_end);
    // Behind a TLS proxy the page's address is https.
    if (!util::ascii_iequals(scheme, "http") && !util::ascii_iequals(scheme, "https")) return std::nullopt;
    // The search starts after "://", so the first hit ends the host and port. What comes before it
    // is the origin to compare.
    auto path_at = referer.find_first_of("/?#", scheme_end + 3);
    if (path_at == std::string_view::npos) return std::nullopt;
    if (!auth::origin_matches_host(referer.substr(0, path_at), host)) return std::nullopt;
    constexpr std::string_view prefix = "/fw/";
    auto path = referer.substr(path_at);
    if (!path.starts_with(prefix)) return std::nullopt;
    auto rest = path.substr(prefix.size());
    auto port = parse_port(rest.substr(0, rest.find_first_of("/?#")));
    if (!port) return std::nullopt;
    // Only the port is taken from the Referer. A request for "/app.js" from a page under
    // "/fw/3000/" goes to port 3000 as "/app.js".
    return with_path_and_query(*port, request_target);
}

bool asks_websocket(std::string_view upgrade) {
    return visible_ascii_or_tab(upgrade) && util::ascii_iequals(upgrade, "websocket");
}

namespace {
// Kept in lower case because the comparisons with these names are exact.
constexpr std::array<std::string_view, 8> hop_by_hop_names = {"connection",          "keep-alive", "proxy-authenticate",
                                                              "proxy-authorization", "te",         "trailers",
                                                              "transfer-encoding",   "upgrade"};
}  // namespace

bool is_hop_by_hop(std::string_view lower_name) {
    for (auto name : hop_by_hop_names)
        if (name == lower_name) return true;
    return false;
}

void remove_hop_by_hop(http::Headers& headers) {
    // One pass to find them: an answer seldom has more than one or two.
    std::array<bool, hop_by_hop_names.size()> present{};
    for (const auto& field : headers.fields())
        for (std::size_t i = 0; i < hop_by_hop_names.size(); ++i)
            if (field.name == hop_by_hop_names[i]) present[i] = true;
    // Removal waits until the loop over the fields has ended, as it changes the list being walked.
    for (std::size_t i = 0; i < hop_by_hop_names.size(); ++i)
        if (present[i]) headers.remove(hop_by_hop_names[i]);
}

bool dropped_from_request(std::string_view lower_name) { return lower_name == "host" || is_hop_by_hop(lower_name); }

std::optional<std::string> without_session_cookie(std::string_view cookie) {
    std::string kept;
    // Each turn takes one pair off the front. Kept pairs are joined again with "; ", so the blanks
    // and empty pairs between them go, but their own text stays as it was.
    while (!cookie.empty()) {
        auto semicolon = cookie.find(';');
        auto pair = util::trim_blanks(cookie.substr(0, semicolon));
        cookie.remove_prefix(semicolon == std::string_view::npos ? cookie.size() : semicolon + 1);
        if (pair.empty()) continue;
        // A pair without "=" counts as a name as a whole.
        auto name = util::trim_blanks(pair.substr(0, pair.find('=')));
        if (name == auth::session_cookie_name) continue;
        if (!kept.empty()) kept += "; ";
        kept += pair;
    }
    if (kept.empty()) return std::nullopt;
    return kept;
}

namespace {
bool sets_session_cookie(const http::Headers::Field& field) {
    return util::ascii_iequals(field.name, "set-cookie") &&
           util::trim_blanks(std::string_view(field.value).substr(0, field.value.find('='))) ==
               auth::session_cookie_name;
}
}  // namespace

void remove_session_cookie_sets(http::Headers& headers) {
    const auto& fields = headers.fields();
    if (std::none_of(fields.begin(), fields.end(), sets_session_cookie)) return;
    // Built anew from the fields to keep, because removal by name could not tell this cookie's
    // field from those of other cookies.
    http::Headers kept;
    for (const auto& field : fields)
        if (!sets_session_cookie(field)) kept.add(field.name, field.value);
    // fields refers into headers, so the replacement must follow its last use.
    headers = std::move(kept);
}

bool answer_has_body(std::string_view method, unsigned status) {
    // In HTTP, answers to HEAD and those with a 1xx, 204 or 304 status end with their headers; a
    // reader expecting a body would wait for bytes that do not come.
    return method != "HEAD" && status >= 200 && status != 204 && status != 304;
}

}  // namespace kestrova::port_forward
