/*
 * Decides whether a Content-Type value names JSON, and turns a refused type or a failed record
 * read into a plain-text answer.
 */
#include "http/json_body.hpp"

#include "http/headers.hpp"
#include "util/ascii_text.hpp"

namespace kestrova::http {

namespace {

bool ends_with_ignore_case(std::string_view s, std::string_view suffix) {
    // The size test must come first: with a shorter s the unsigned subtraction wraps and substr
    // throws.
    return s.size() >= suffix.size() && util::ascii_iequals(s.substr(s.size() - suffix.size()), suffix);
}

}  // namespace

bool is_json_content_type(std::string_view value) {
    // Without a ';' find gives npos, so substr keeps the whole value.
    std::string_view essence = util::trim_blanks(value.substr(0, value.find(';')));
    auto slash = essence.find('/');
    if (slash == std::string_view::npos) return false;
    std::string_view type = essence.substr(0, slash);
    std::string_view subtype = essence.substr(slash + 1);
    if (!util::ascii_iequals(type, "application") || subtype.empty()) return false;
    if (subtype.find_first_of(" \t/") != std::string_view::npos) return false;
    // "+json" alone is five characters with no name before the suffix, so it is refused; "a+json"
    // passes.
    return util::ascii_iequals(subtype, "json") || (subtype.size() > 5 && ends_with_ignore_case(subtype, "+json"));
}

Response json_content_type_rejection() { return text(415, "Expected request with `Content-Type: application/json`"); }

Response json_body_rejection(const record::ReadError& error) {
    if (error.is_syntax()) return text(400, "Failed to parse the request body as JSON: " + error.describe());
    return text(422, "Failed to deserialize the JSON body into the target type: " + error.describe());
}

}  // namespace kestrova::http
