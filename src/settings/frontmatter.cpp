/*
 * Parses a YAML block and reads it into one of three front matter records. The public functions
 * only choose the record type; read_text parses and reports syntax errors, then read_root checks
 * the form of the root before the fields are read. Failures come back as a ReadError, not as a
 * partly filled record.
 */
#include "settings/frontmatter.hpp"

#include "yaml/record_reader.hpp"

namespace kestrova::settings {

namespace {

using yaml::Node;

// A block's root must be a mapping (a sequence is no record's positional
// form here); an empty root stands for the empty mapping.
template <class T>
std::expected<T, record::ReadError> read_root(const Node& root) {
    // The style test limits this to an unquoted empty root; a quoted empty text goes on to
    // read_record.
    if (root.is_scalar() && root.style == Node::Style::plain && root.value.empty()) return T{};
    if (root.kind == Node::Kind::sequence)
        return std::unexpected(record::ReadError{
            .text = record::invalid_type_text("sequence", record::Expected{"struct ", record::Schema<T>::type_name})});
    return yaml::read_record<T>(root);
}

template <class T>
std::expected<T, record::ReadError> read_text(std::string_view yaml_text) {
    auto doc = yaml::parse_document(yaml_text);
    // Marked as a syntax error, so callers can tell malformed YAML from a block that parses but
    // does not fit the record.
    if (!doc)
        return std::unexpected(
            record::ReadError{.category = record::ReadError::Category::syntax, .text = doc.error().message});
    return read_root<T>(*doc);
}

}  // namespace

std::expected<SkillFrontmatter, record::ReadError> read_skill_frontmatter(std::string_view yaml_text) {
    return read_text<SkillFrontmatter>(yaml_text);
}

std::expected<Frontmatter, record::ReadError> read_frontmatter(std::string_view yaml_text) {
    return read_text<Frontmatter>(yaml_text);
}

std::expected<ClawHistoryFrontmatter, record::ReadError> read_claw_history_frontmatter(std::string_view yaml_text) {
    return read_text<ClawHistoryFrontmatter>(yaml_text);
}

}  // namespace kestrova::settings
