/*
 * Pulls typed values out of a request's query string and small JSON bodies, turning each problem
 * into a ready HTTP answer for the caller to return. The two JSON readers build a list of keys
 * with their kinds and leave the work to read_fields, which goes from content type to body,
 * parsing and field checks and stops at the first problem. Values come back in key order, so the
 * readers pick them by position. The status tells the stages apart: 415 for the content type, 400
 * for syntax, 422 for a wrong shape.
 */
#include "routes/files/request_parts.hpp"

#include <set>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/body.hpp"
#include "http/router.hpp"

namespace kestrova::routes::files {

namespace {

using Json = nlohmann::json;

http::Response not_json() { return http::text(415, "Expected request with `Content-Type: application/json`"); }
http::Response syntax(const std::string& why) { return http::text(400, "Failed to parse the request body as JSON: " + why); }
http::Response content(const std::string& why) {
    return http::text(422, "Failed to deserialize the JSON body into the target type: " + why);
}

// Parameters after the semicolon and the spaces before it are cut and case is ignored, so
// "Application/JSON ; charset=utf-8" passes, as does "application/problem+json", while "text/json"
// does not.
bool is_json_type(std::string_view value) {
    auto semicolon = value.find(';');
    auto type = value.substr(0, semicolon);
    while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
    std::string lower(type);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "application/json" || (lower.starts_with("application/") && lower.ends_with("+json"));
}

// Each kind pairs with one alternative of Value: text with the string, flag with the bool. The
// std::get calls below rely on that pairing and would throw on a mismatch.
enum class Kind { text, flag };
using Value = std::variant<std::string, bool>;

// The body's values for `keys`, in key order.
Task<std::expected<std::vector<Value>, http::Response>> read_fields(http::Request& req,
                                                                     std::vector<std::pair<std::string, Kind>> keys) {
    auto type = req.header("content-type");
    if (!type || !is_json_type(*type)) co_return std::unexpected(not_json());
    auto body = co_await http::read_body(req);
    if (!body) co_return std::unexpected(std::move(body.error()));

    // Duplicate keys of the top object are refused, as the record reader does.
    std::optional<std::string> duplicate;
    std::set<std::string> seen;
    // The parsed object keeps one value per key, so a repeat can only be noticed during parsing.
    // Depth 1 means a key of the outermost object; repeats inside nested objects are let through.
    auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::key && depth == 1 && !seen.insert(parsed.get<std::string>()).second)
            duplicate = parsed.get<std::string>();
        // Returning true keeps the element. The duplicate is reported only after parsing, so
        // broken JSON gets the 400 even if a key was repeated before the break.
        return true;
    };
    // The false turns parse exceptions off; a failure shows up as a discarded value instead.
    Json doc = Json::parse(*body, callback, false);
    if (doc.is_discarded()) co_return std::unexpected(syntax("invalid JSON"));
    if (duplicate) co_return std::unexpected(content("duplicate field `" + *duplicate + "`"));

    std::vector<Value> values;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto& [key, kind] = keys[i];
        const Json* v = nullptr;
        if (doc.is_object()) {
            auto it = doc.find(key);
            if (it == doc.end()) co_return std::unexpected(content("missing field `" + key + "`"));
            v = &*it;
        } else if (doc.is_array() && doc.size() == keys.size()) {
            // With keys a and b, the body ["x", "y"] gives a = "x" and b = "y"; an array of any
            // other length ends in the 422 below.
            v = &doc[i];
        } else {
            co_return std::unexpected(content("invalid type: expected a JSON object"));
        }
        // Nothing is converted: null, the number 1 or the string "true" given for a flag is a 422.
        if (kind == Kind::text && v->is_string()) values.emplace_back(v->get<std::string>());
        else if (kind == Kind::flag && v->is_boolean()) values.emplace_back(v->get<bool>());
        else co_return std::unexpected(content(key + ": invalid type: expected " + (kind == Kind::text ? "a string" : "a boolean")));
    }
    co_return values;
}

}  // namespace

std::expected<std::optional<std::string>, http::Response> query_value(const http::Request& req, std::string_view key) {
    std::optional<std::string> value;
    std::string_view rest = req.query;
    while (!rest.empty()) {
        auto amp = rest.find('&');
        auto pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
        auto eq = pair.find('=');
        auto name = http::percent_decode(pair.substr(0, eq), true);
        // A name that cannot be decoded is skipped like a foreign key; bad encoding is an error
        // only in the wanted key's value.
        if (!name || *name != key) continue;
        // A bare "key" without "=" counts as present with an empty value, whereas an absent key
        // gives nullopt.
        auto decoded = http::percent_decode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1), true);
        if (!decoded) return std::unexpected(http::text(400, "Failed to deserialize query string: invalid percent-encoding"));
        if (value) return std::unexpected(http::text(400, "Failed to deserialize query string: duplicate field `" + std::string(key) + "`"));
        value = std::move(*decoded);
    }
    return value;
}

Task<std::expected<std::pair<std::string, std::string>, http::Response>> json_two_texts(http::Request& req,
                                                                                         std::string first,
                                                                                         std::string second) {
    std::vector<std::pair<std::string, Kind>> keys{{first, Kind::text}, {second, Kind::text}};
    auto values = co_await read_fields(req, std::move(keys));
    if (!values) co_return std::unexpected(std::move(values.error()));
    co_return std::pair{std::get<std::string>((*values)[0]), std::get<std::string>((*values)[1])};
}

Task<std::expected<std::pair<std::string, bool>, http::Response>> json_text_and_flag(http::Request& req,
                                                                                      std::string text_key,
                                                                                      std::string flag_key) {
    std::vector<std::pair<std::string, Kind>> keys{{text_key, Kind::text}, {flag_key, Kind::flag}};
    auto values = co_await read_fields(req, std::move(keys));
    if (!values) co_return std::unexpected(std::move(values.error()));
    co_return std::pair{std::get<std::string>((*values)[0]), std::get<bool>((*values)[1])};
}

}  // namespace kestrova::routes::files
