/*
 * Cuts lines off the front of the text one by one; the views it returns are good only while the
 * text's bytes live.
 */
#include "util/text_lines.hpp"

namespace kestrova::util {

std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        if (end == std::string_view::npos) {
            lines.push_back(text);
            break;
        }
        std::string_view line = text.substr(0, end);
        // Just one "\r" goes: "a\r\r\n" gives "a\r".
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace kestrova::util
