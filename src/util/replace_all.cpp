/*
 * Copies the stretches between matches into a new string, with the substitute in place of each
 * match.
 */
#include "util/replace_all.hpp"

namespace kestrova::util {

std::string replace_all(std::string_view text, std::string_view what, std::string_view with) {
    // An empty `what` would match at 0 forever.
    if (what.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what)) {
        out.append(text.substr(0, at)).append(with);
        text.remove_prefix(at + what.size());
    }
    out.append(text);
    return out;
}

}  // namespace kestrova::util
