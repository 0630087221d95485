/*
 * Reads the text of a .gitmodules file line by line into submodule entries. Each submodule header
 * closes the section before it and opens a new one, and `path` and `url` lines fill the open
 * section. finish decides whether a section is kept.
 */
#include "git/gitmodules.hpp"

#include <optional>

#include "git/text.hpp"

namespace kestrova::git {

namespace {

struct Section {
    std::optional<std::string> name, path, url;
};

// Resets the section even when it is dropped, so no value leaks into the next one.
void finish(Section& section, std::vector<GitmoduleEntry>& entries) {
    if (section.name && section.path && !is_unsafe_submodule_path(*section.path))
        entries.push_back({*section.name, *section.path, section.url.value_or("")});
    section = {};
}

}  // namespace

bool is_unsafe_submodule_path(std::string_view path) {
    const bool drive = path.size() >= 2 && path[1] == ':' &&
                       ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    return path.find("..") != std::string_view::npos || path.starts_with('/') || path.starts_with('\\') || drive;
}

std::vector<GitmoduleEntry> parse_gitmodules(std::string_view text) {
    constexpr std::string_view header = "[submodule \"", path_key = "path = ", url_key = "url = ";
    std::vector<GitmoduleEntry> entries;
    Section section;
    for (std::string_view raw : split_lines(text)) {
        const std::string_view line = trim(raw);
        if (line.starts_with(header)) {
            finish(section, entries);
            // The size test keeps the header's quote from also serving as the closing one:
            // `[submodule "]` has 13 characters, and 13 - 12 - 2 would wrap around.
            if (line.size() >= header.size() + 2 && line.ends_with("\"]"))
                section.name = std::string(line.substr(header.size(), line.size() - header.size() - 2));
        } else if (line.starts_with(path_key)) {
            section.path = std::string(line.substr(path_key.size()));
        } else if (line.starts_with(url_key)) {
            section.url = std::string(line.substr(url_key.size()));
        }
    }
    // No header follows the last section, so it is closed here.
    finish(section, entries);
    return entries;
}

}  // namespace kestrova::git
