#include "http/response.hpp"

#include <cstdio>

namespace kestrova::http {

std::string_view Response::body_text() const {
    if (auto s = std::get_if<std::string>(&body)) return *s;
    if (auto s = std::get_if<StaticBody>(&body)) return s->bytes;
    return {};
}

Response text(unsigned status, std::string body) {
    Response r{status, {}, std::move(body)};
    r.headers.set("content-type", "text/plain; charset=utf-8");
    return r;
}

Response empty(unsigned status) { return Response{status, {}, std::string()}; }

Response json_text(unsigned status, std::string json) {
    Response r{status, {}, std::move(json)};
    r.headers.set("content-type", "application/json");
    return r;
}

Response error(unsigned status, std::string_view message) {
    return json_text(status, "{\"error\":" + json_quote(message) + "}");
}

Response success() { return json_text(200, "{\"success\":true}"); }

std::string json_quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out.push_back('"');
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out.push_back(char(c));
            }
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace kestrova::http
