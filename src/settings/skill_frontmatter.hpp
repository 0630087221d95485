#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "record/ordered_map.hpp"

namespace kestrova::yaml {
struct Node;
}

namespace kestrova::settings {

// The YAML front matter of a skill file (SKILL.md). Only read, never written.
struct SkillFrontmatter {
    std::string name;
    std::string description;
    std::optional<std::string> license;
    std::optional<std::string> compatibility;
    std::optional<record::OrderedMap<std::string>> metadata;
    std::optional<std::string> allowedTools;  // key "allowed-tools": one text

    friend bool operator==(const SkillFrontmatter&, const SkillFrontmatter&) = default;
};

// Reads the record from a YAML document's root node. Scalars are taken as
// written (the plain values 1.0, true and ~ give those texts); the optional
// keys read the plain null forms (empty, ~, null, Null, NULL) as absent.
std::expected<SkillFrontmatter, std::string> skill_frontmatter_from_node(const yaml::Node& root);

// Parses the YAML text between the two "---" lines and reads the record.
std::expected<SkillFrontmatter, std::string> read_skill_frontmatter(std::string_view yaml_text);

}  // namespace kestrova::settings
