#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "settings/frontmatter.hpp"

namespace kestrova::frontmatter {

// The front matter the Markdown definition listings read.
struct Frontmatter {
    std::string description;  // empty when absent
};

// A text that starts (after white space; a byte-order mark is not white space)
// with "---" carries YAML up to the next "---". Missing marks, or YAML that
// does not read as the record, give the empty record.
Frontmatter parse_frontmatter(std::string_view text);

// The front matter of a skill file (SKILL.md), cut out as above and read by
// the skill record's rules; nothing when the file has none or one value of
// the block is refused. A block of only blanks and comments gives the defaults.
std::optional<settings::SkillFrontmatter> parse_skill_frontmatter(std::string_view text);

// Entry name -> (description, source).
using MdEntryMap = std::unordered_map<std::string, std::pair<std::string, std::string>>;

// Adds the Markdown files of `folder` (and, named "sub:stem", of its direct
// subfolders) to `entries`; a name already there keeps its first entry and the
// file is not read. Unreadable folders and files add nothing or an empty
// description; nothing is reported. When `may_read` is given, the folder,
// subfolders and files it refuses are passed over.
void collect_md_entries(const std::filesystem::path& folder, const std::string& source, MdEntryMap& entries,
                        const std::function<bool(const std::filesystem::path&)>& may_read = {});

// The whole file as text, or nullopt when it cannot be read or is not UTF-8.
std::optional<std::string> read_text_file(const std::filesystem::path& path);

}  // namespace kestrova::frontmatter
