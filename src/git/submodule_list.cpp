/*
 * Joins two views of the submodules: the entries of .gitmodules decide which ones are listed and
 * in what order, and the parsed status lines add the commit and whether each is initialised. A
 * status line without a matching entry is dropped.
 */
#include "git/submodule_list.hpp"

#include <algorithm>

#include "git/text.hpp"
#include "record/engine.hpp"

KESTROVA_RECORD_WRITER(std::vector<kestrova::git::SubmoduleListEntry>)

namespace kestrova::git {

std::vector<SubmoduleStatusLine> parse_submodule_status(std::string_view text) {
    std::vector<SubmoduleStatusLine> lines;
    for (std::string_view line : split_lines(text)) {
        // git puts a space before the commit when nothing is special; trimming removes it, so the
        // first character is then either a marker or part of the sha.
        line = trim(line);
        if (line.empty()) continue;
        const char marker = line.front();
        if (marker == '-' || marker == '+') line.remove_prefix(1);
        const auto parts = split_fields(line, ' ', 3);
        if (parts.size() < 2) continue;
        // "-abc lib" gives sha "abc", path "lib" and false; "+abc lib" gives the same with true,
        // since "+" only means that another commit is checked out.
        lines.push_back({std::string(parts[0]), std::string(parts[1]), marker != '-'});
    }
    return lines;
}

std::vector<SubmoduleListEntry> submodule_list(const std::vector<GitmoduleEntry>& entries,
                                               const std::vector<SubmoduleStatusLine>& lines) {
    std::vector<SubmoduleListEntry> list;
    list.reserve(entries.size());
    for (const GitmoduleEntry& entry : entries) {
        const auto line = std::find_if(lines.begin(), lines.end(),
                                       [&](const SubmoduleStatusLine& l) { return l.path == entry.path; });
        const bool found = line != lines.end();
        std::optional<std::string> url;
        // An empty url becomes an absent value, so that the document shows null instead of "".
        if (!entry.url.empty()) url = entry.url;
        // line may be the end iterator, so found must be tested before each use of it.
        list.push_back(
            {entry.name, entry.path, std::move(url), found ? line->sha : std::string(), found && line->initialized});
    }
    return list;
}

nlohmann::ordered_json submodule_list_json(const std::vector<GitmoduleEntry>& entries,
                                           const std::vector<SubmoduleStatusLine>& lines) {
    return record::to_value(submodule_list(entries, lines));
}

}  // namespace kestrova::git
