/*
 * Turns the plain-text replies of Redis INFO and CLIENT LIST into ordered JSON by cutting them
 * into lines and then into keys and values. Values stay strings, and text that does not fit the
 * pattern is left out instead of failing.
 */
#include "db/dashboard/client_list.hpp"

#include <string>

#include "util/text_lines.hpp"
#include "util/unicode_text.hpp"

namespace kestrova::db::dashboard {

using nlohmann::ordered_json;

ordered_json parse_client_list_line(std::string_view line) {
    ordered_json entry = ordered_json::object();
    std::size_t i = 0;
    while (i < line.size()) {
        // The length is in bytes and 0 means no blank at i, so a multi-byte blank is skipped
        // whole.
        if (const auto blank = text::white_space_length(line, i)) {
            i += blank;
            continue;
        }
        std::size_t end = i;
        while (end < line.size() && text::white_space_length(line, end) == 0) ++end;
        const std::string_view token = line.substr(i, end - i);
        // Only the first "=" splits: "name=a=b" gives "a=b", and "name=" keeps the key with an
        // empty text.
        if (const auto eq = token.find('='); eq != std::string_view::npos)
            entry[std::string(token.substr(0, eq))] = std::string(token.substr(eq + 1));
        i = end;
    }
    return entry;
}

ordered_json parse_client_list(std::string_view reply) {
    ordered_json clients = ordered_json::array();
    for (auto line : util::text_lines(reply)) clients.push_back(parse_client_list_line(line));
    return clients;
}

ordered_json parse_info(std::string_view reply) {
    ordered_json info = ordered_json::object();
    for (auto line : util::text_lines(reply)) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        info[std::string(line.substr(0, colon))] = std::string(line.substr(colon + 1));
    }
    return info;
}

}  // namespace kestrova::db::dashboard
