/*
 * Cuts long text for a preview, counting bytes: a shortened one has at most 83 with its dots.
 */
#include "platform/text.hpp"

#include "util/utf8.hpp"

namespace kestrova::platform {

std::string truncate_preview(std::string_view text) {
    constexpr std::size_t limit = 80;
    if (text.size() <= limit) return std::string(text);
    return std::string(text.substr(0, utf8::char_start_at_or_before(text, limit))) + "...";
}

}  // namespace kestrova::platform
