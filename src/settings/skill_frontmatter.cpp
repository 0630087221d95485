/*
 * Turns YAML text into a skill record in two stages: read_skill_frontmatter parses the text into a
 * node tree, and skill_frontmatter_from_node walks the root mapping and hands each known key's
 * value to a converter. A converter answers either a value or an error text, and the first error
 * ends the read.
 */
#include "settings/skill_frontmatter.hpp"

#include "yaml/yaml.hpp"

namespace kestrova::settings {

namespace {

using yaml::Node;

// Quotes a scalar's text as it stands: a scalar 12 gives string "12", because nodes carry no
// number or boolean kind.
std::string found(const Node& n) {
    switch (n.kind) {
    case Node::Kind::sequence: return "sequence";
    case Node::Kind::mapping: return "map";
    case Node::Kind::scalar: break;
    }
    return "string \"" + n.value + "\"";
}

std::unexpected<std::string> invalid_type(const Node& n, std::string_view expected) {
    return std::unexpected("invalid type: " + found(n) + ", expected " + std::string(expected));
}

std::expected<std::string, std::string> text(const Node& n) {
    if (!n.is_scalar()) return invalid_type(n, "a string");
    return n.value;
}

// Null gives a successful result around an empty optional, so the caller can tell an absent value
// from a failure.
std::expected<std::optional<std::string>, std::string> optional_text(const Node& n) {
    if (n.is_null()) return std::optional<std::string>{};
    auto t = text(n);
    if (!t) return std::unexpected(t.error());
    return std::optional<std::string>{std::move(*t)};
}

std::expected<std::optional<record::OrderedMap<std::string>>, std::string> optional_map(const Node& n) {
    if (n.is_null()) return std::optional<record::OrderedMap<std::string>>{};
    if (n.kind != Node::Kind::mapping) return invalid_type(n, "a map");
    record::OrderedMap<std::string> out;
    for (const auto& [k, v] : n.entries) {
        auto key = text(k);
        if (!key) return std::unexpected(key.error());
        auto value = text(v);
        if (!value) return std::unexpected(value.error());
        out.insert_or_assign(std::move(*key), std::move(*value));
    }
    return out;
}

}  // namespace

std::expected<SkillFrontmatter, std::string> skill_frontmatter_from_node(const Node& root) {
    SkillFrontmatter out;
    // An empty plain scalar as root counts as a record with no keys; a quoted empty string goes on
    // to the type error.
    if (root.is_scalar() && root.style == Node::Style::plain && root.value.empty()) return out;
    if (root.kind != Node::Kind::mapping) return invalid_type(root, "struct SkillFrontmatter");

    // One flag per entry of keys, under the index that the switch uses too. A new key needs this
    // size, the list, both bounds of 6 and a case changed together.
    bool seen[6] = {};
    for (const auto& [k, v] : root.entries) {
        if (!k.is_scalar()) return invalid_type(k, "field identifier");
        static constexpr std::string_view keys[] = {"name", "description", "license", "compatibility", "metadata",
                                                    "allowed-tools"};
        std::size_t i = 0;
        while (i < 6 && keys[i] != k.value) ++i;
        // Unknown keys are skipped before the duplicate check, so repeating one is no error.
        if (i == 6) continue;
        if (seen[i]) return std::unexpected("duplicate field `" + k.value + "`");
        seen[i] = true;
        std::expected<void, std::string> ok;
        // Generic because the converters answer different types. It cannot return from the
        // enclosing function, so it leaves a failure in ok, which is tested after the switch.
        auto assign = [&](auto result, auto& field) {
            if (!result) ok = std::unexpected(result.error());
            else field = std::move(*result);
        };
        switch (i) {
        case 0: assign(text(v), out.name); break;
        case 1: assign(text(v), out.description); break;
        case 2: assign(optional_text(v), out.license); break;
        case 3: assign(optional_text(v), out.compatibility); break;
        case 4: assign(optional_map(v), out.metadata); break;
        case 5: assign(optional_text(v), out.allowedTools); break;
        }
        if (!ok) return std::unexpected(ok.error());
    }
    // A missing name or description is no error: the field stays empty.
    return out;
}

std::expected<SkillFrontmatter, std::string> read_skill_frontmatter(std::string_view yaml_text) {
    auto doc = yaml::parse_document(yaml_text);
    if (!doc) return std::unexpected(doc.error().message);
    return skill_frontmatter_from_node(*doc);
}

}  // namespace kestrova::settings
