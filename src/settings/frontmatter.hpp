#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "record/ordered_map.hpp"
#include "record/read_error.hpp"
#include "record/schema.hpp"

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

// Parse the YAML text between the two "---" lines and read the record by its
// declaration below (yaml/record_source.hpp: scalars as written, the plain null
// forms absent; an empty root gives the defaults). A key given twice, or a
// value of the wrong kind, makes the whole block unreadable; so does a text
// without a document (the syntax error "no document").
std::expected<SkillFrontmatter, record::ReadError> read_skill_frontmatter(std::string_view yaml_text);
std::expected<Frontmatter, record::ReadError> read_frontmatter(std::string_view yaml_text);
// `duration_ms` must be a non-negative integer, `success` a YAML boolean.
std::expected<ClawHistoryFrontmatter, record::ReadError> read_claw_history_frontmatter(std::string_view yaml_text);

}  // namespace kestrova::settings

namespace kestrova::record {

template <>
struct Schema<settings::SkillFrontmatter> {
    using R = settings::SkillFrontmatter;
    static constexpr std::string_view type_name = "SkillFrontmatter";
    static constexpr auto fields = record::fields(
        field("name", &R::name), field("description", &R::description), field("license", &R::license),
        field("compatibility", &R::compatibility), field("metadata", &R::metadata),
        field("allowed-tools", &R::allowedTools));
};
template <>
struct Schema<settings::Frontmatter> {
    static constexpr std::string_view type_name = "Frontmatter";
    static constexpr auto fields = record::fields(field("description", &settings::Frontmatter::description));
};
template <>
struct Schema<settings::ClawHistoryFrontmatter> {
    using R = settings::ClawHistoryFrontmatter;
    static constexpr std::string_view type_name = "ClawHistoryFrontmatter";
    static constexpr auto fields = record::fields(
        field("claw", &R::claw), field("source", &R::source), field("timestamp", &R::timestamp),
        field("duration_ms", &R::duration_ms), field("success", &R::success), field("request_id", &R::request_id));
};

}  // namespace kestrova::record
