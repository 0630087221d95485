#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "record/ordered_map.hpp"

namespace kestrova::yaml {
struct Node;
}

namespace kestrova::settings {

// Records read from the YAML front matter of Markdown files (the block
// between the two "---" lines). They are only read, never written.

// A skill file (SKILL.md).
struct SkillFrontmatter {
    std::string name;
    std::string description;
    std::optional<std::string> license;
    std::optional<std::string> compatibility;
    std::optional<record::OrderedMap<std::string>> metadata;
    std::optional<std::string> allowedTools;  // key "allowed-tools": one text

    friend bool operator==(const SkillFrontmatter&, const SkillFrontmatter&) = default;
};

// An agent or command definition file.
struct Frontmatter {
    std::string description;
    friend bool operator==(const Frontmatter&, const Frontmatter&) = default;
};

// A claw history file.
struct ClawHistoryFrontmatter {
    std::string claw;
    std::string source;
    std::string timestamp;  // as written
    std::uint64_t duration_ms = 0;
    bool success = false;
    std::string request_id;
    friend bool operator==(const ClawHistoryFrontmatter&, const ClawHistoryFrontmatter&) = default;
};

// Reads the record from a YAML document's root node. Scalars are taken as
// written (the plain values 1.0, true and ~ give those texts); the optional
// keys read the plain null forms (empty, ~, null, Null, NULL) as absent.
std::expected<SkillFrontmatter, std::string> skill_frontmatter_from_node(const yaml::Node& root);

// Parse the YAML text between the two "---" lines and read the record. A key
// given twice, or a value of the wrong kind, makes the whole block unreadable.
std::expected<SkillFrontmatter, std::string> read_skill_frontmatter(std::string_view yaml_text);
std::expected<Frontmatter, std::string> read_frontmatter(std::string_view yaml_text);
// `duration_ms` must be a non-negative integer, `success` a YAML boolean.
std::expected<ClawHistoryFrontmatter, std::string> read_claw_history_frontmatter(std::string_view yaml_text);

}  // namespace kestrova::settings
