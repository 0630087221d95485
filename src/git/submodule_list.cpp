#include "git/submodule_list.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "git/text.hpp"

namespace kestrova::git {

std::vector<SubmoduleStatusLine> parse_submodule_status(std::string_view text) {
    std::vector<SubmoduleStatusLine> lines;
    for (std::string_view line : split_lines(text)) {
        line = trim(line);
        if (line.empty()) continue;
        const char marker = line.front();
        if (marker == '-' || marker == '+') line.remove_prefix(1);
        const auto parts = split_fields(line, ' ', 3);
        if (parts.size() < 2) continue;
        lines.push_back({std::string(parts[0]), std::string(parts[1]), marker != '-'});
    }
    return lines;
}

nlohmann::ordered_json submodule_list_json(const std::vector<GitmoduleEntry>& entries,
                                           const std::vector<SubmoduleStatusLine>& lines) {
    auto array = nlohmann::ordered_json::array();
    for (const GitmoduleEntry& entry : entries) {
        const auto line = std::find_if(lines.begin(), lines.end(),
                                       [&](const SubmoduleStatusLine& l) { return l.path == entry.path; });
        nlohmann::ordered_json item;
        item["name"] = entry.name;
        item["path"] = entry.path;
        item["url"] = entry.url.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(entry.url);
        item["sha"] = line != lines.end() ? line->sha : std::string();
        item["initialized"] = line != lines.end() && line->initialized;
        array.push_back(std::move(item));
    }
    return array;
}

}  // namespace kestrova::git
