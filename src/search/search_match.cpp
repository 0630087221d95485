/*
 * Rewrites a path reported by rg to be relative to the project.
 */
#include "search/search_match.hpp"

#include <algorithm>

#include "record/engine.hpp"

KESTROVA_RECORD_WRITER(kestrova::search::SearchMatch)

namespace kestrova::search {

// With search folder "/p/src", request "src/" and reported "/p/src/a\b.c", the prefix and the
// slash after it go, and the result is "src/a/b.c".
std::string normalise_match_path(std::string_view reported, std::string_view search_dir_text,
                                 std::string_view request_path) {
    // Every text starts with an empty prefix, so that case is excluded to let the "./" test run.
    if (!search_dir_text.empty() && reported.starts_with(search_dir_text)) {
        reported.remove_prefix(search_dir_text.size());
    } else if (reported.starts_with("./")) {
        reported.remove_prefix(2);
    }
    while (reported.starts_with('/')) reported.remove_prefix(1);
    std::string rel(reported);
    std::replace(rel.begin(), rel.end(), '\\', '/');
    if (request_path.empty()) return rel;
    while (request_path.ends_with('/')) request_path.remove_suffix(1);
    std::string out(request_path);
    out += '/';
    out += rel;
    return out;
}

}  // namespace kestrova::search
