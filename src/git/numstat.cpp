/*
 * Reads git's per-file line counts and change letters, and copies the counts onto status entries.
 * parse_numstat keys its map by the unquoted path, and apply_numstat finds a change only if its
 * path is spelled exactly the same.
 */
#include "git/numstat.hpp"

#include "git/text.hpp"
#include "record/engine.hpp"

KESTROVA_RECORD_WRITER(std::vector<kestrova::git::NameStatusEntry>)

namespace kestrova::git {

NumstatMap parse_numstat(std::string_view text) {
    NumstatMap counts;
    for (std::string_view raw : split_lines(text)) {
        const std::string_view line = trim(raw);
        if (line.empty()) continue;
        auto fields = split_fields(line, '\t', 3);
        // The three fields are additions, deletions and path: "3", "1" and "a.txt" store {3, 1}
        // under "a.txt".
        if (fields.size() < 3 || fields[2].empty() || fields[0] == "-") continue;
        counts[unquote_path(fields[2])] = {parse_u32(fields[0]), parse_u32(fields[1])};
    }
    return counts;
}

void apply_numstat(std::vector<status::GitFileChange>& changes, const NumstatMap& counts) {
    for (auto& change : changes) {
        // A change without an entry, such as a binary file, keeps the counts it already had.
        if (auto it = counts.find(change.path); it != counts.end()) {
            change.additions = it->second.first;
            change.deletions = it->second.second;
        }
    }
}

std::vector<NameStatusEntry> parse_name_status(std::string_view text) {
    std::vector<NameStatusEntry> entries;
    for (std::string_view raw : split_lines(text)) {
        const std::string_view line = trim(raw);
        const std::size_t tab = line.find('\t');
        // Only the first tab parts status from path; a line without one is no entry.
        if (tab == std::string_view::npos) continue;
        const std::string_view path = trim(line.substr(tab + 1));
        if (path.empty()) continue;
        // Each path of a rename is quoted on its own.
        auto parts = split_fields(path, '\t', 2);
        std::string unquoted = unquote_path(parts[0]);
        // "R100", "old" and "new" become one entry with the status "R100" and the path "old", a
        // tab, "new".
        if (parts.size() == 2) unquoted += '\t' + unquote_path(parts[1]);
        entries.push_back({std::move(unquoted), std::string(trim(line.substr(0, tab)))});
    }
    return entries;
}

nlohmann::ordered_json to_json(const std::vector<NameStatusEntry>& entries) { return record::to_value(entries); }

}  // namespace kestrova::git
