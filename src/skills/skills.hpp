#pragma once

// Skills: folders named by their slug, each holding a SKILL.md that opens with
// front matter, in two scopes ("workspace": the project folder; "user": the
// home folder). Each scope has the skills folders .augment/skills and
// .claude/skills, .augment first; new skills are written under .claude.
// Everything here is blocking file work for the blocking pool.

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "record/ordered_map.hpp"
#include "record/schema.hpp"
#include "util/status_error.hpp"

namespace kestrova::skills {

using SkillError = util::StatusError;

// One listed skill, as the listing answers it.
struct SkillInfo {
    std::string name;  // the front matter's name, else the slug
    std::string slug;
    std::string description;
    std::string source;
    std::optional<std::string> license;
    std::optional<std::string> compatibility;
    std::optional<record::OrderedMap<std::string>> metadata;
    std::optional<std::string> allowedTools;
};

// The two base folders of the scopes.
struct SkillRoots {
    std::filesystem::path project;
    std::filesystem::path home;
};

// Not empty, not ".", without "/", "\", ".." or ":".
bool is_valid_skill_name(std::string_view name);
// Exactly "workspace" or "user".
bool is_valid_source(std::string_view source);

// Adds the skills of one skills folder to `found` (slug -> entry); a slug
// already there is kept. A folder whose SKILL.md is missing or not UTF-8 text
// is left out; one without readable front matter is listed with the defaults.
void scan_skill_dir(const std::filesystem::path& folder, const std::string& source,
                    std::unordered_map<std::string, SkillInfo>& found);

// The skills of both scopes, one entry per slug (workspace before user,
// .augment before .claude), sorted by name byte-wise.
std::vector<SkillInfo> collect_skills(const SkillRoots& roots);

// The SKILL.md of a skill: under .augment when that is an existing file,
// else under .claude whether or not it exists. Nothing for another source.
std::optional<std::filesystem::path> skill_file_path(std::string_view name, std::string_view source,
                                                     const SkillRoots& roots);

// The text of a skill's SKILL.md: 404 "Skill not found", 400 "Failed to read
// skill file", 400 "Path traversal detected" when the file resolves outside
// its scope's folder.
std::expected<std::string, SkillError> read_skill_blocking(std::string_view name, std::string_view source,
                                                           const SkillRoots& roots);

// Writes `content` as the whole SKILL.md, creating its folders: 400 "Failed to
// create skill directory", "Failed to write skill file", "Path traversal
// detected" (the folder or file would resolve outside its scope's folder).
std::expected<void, SkillError> write_skill_blocking(std::string_view name, std::string_view source,
                                                     const SkillRoots& roots, std::string_view content);

// Removes a skill's folder (.augment first) after checking on canonical paths
// that it lies inside its scope's folder: 500 "Failed to resolve project path"
// or "Failed to resolve home directory", 404 "Skill not found", 400 "Path
// traversal detected", 500 "Failed to delete skill".
std::expected<void, SkillError> delete_skill_blocking(std::string_view name, std::string_view source,
                                                      const SkillRoots& roots);

}  // namespace kestrova::skills

namespace kestrova::record {

template <>
struct Schema<skills::SkillInfo> {
    using R = skills::SkillInfo;
    static constexpr std::string_view type_name = "SkillInfo";
    static constexpr auto fields = record::fields(
        field("name", &R::name), field("slug", &R::slug), field("description", &R::description),
        field("source", &R::source), field("license", &R::license), field("compatibility", &R::compatibility),
        field("metadata", &R::metadata), field("allowedTools", &R::allowedTools));
};

}  // namespace kestrova::record
