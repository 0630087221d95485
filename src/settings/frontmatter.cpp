#include "settings/frontmatter.hpp"

#include <charconv>

#include <span>
#include <vector>

#include "yaml/yaml.hpp"

namespace kestrova::settings {

namespace {

using yaml::Node;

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

std::expected<std::uint64_t, std::string> unsigned_integer(const Node& n) {
    std::string_view digits = n.value;
    if (n.is_scalar() && n.style == Node::Style::plain && digits.starts_with('+')) digits.remove_prefix(1);
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (!n.is_scalar() || n.style != Node::Style::plain || digits.empty() || ec != std::errc() ||
        end != digits.data() + digits.size())
        return invalid_type(n, "u64");
    return v;
}

std::expected<bool, std::string> boolean(const Node& n) {
    if (n.is_scalar() && n.style == Node::Style::plain) {
        if (n.value == "true" || n.value == "True" || n.value == "TRUE") return true;
        if (n.value == "false" || n.value == "False" || n.value == "FALSE") return false;
    }
    return invalid_type(n, "a boolean");
}

// Walks the root mapping: `read(index, value)` reads a declared key's value.
template <class Read>
std::expected<void, std::string> read_mapping(const Node& root, std::string_view type_name,
                                              std::span<const std::string_view> keys, Read read) {
    if (root.is_scalar() && root.style == Node::Style::plain && root.value.empty()) return {};
    if (root.kind != Node::Kind::mapping) return invalid_type(root, "struct " + std::string(type_name));
    std::vector<bool> seen(keys.size());
    for (const auto& [k, v] : root.entries) {
        if (!k.is_scalar()) return invalid_type(k, "field identifier");
        std::size_t i = 0;
        while (i < keys.size() && keys[i] != k.value) ++i;
        if (i == keys.size()) continue;
        if (seen[i]) return std::unexpected("duplicate field `" + k.value + "`");
        seen[i] = true;
        if (auto ok = read(i, v); !ok) return ok;
    }
    return {};
}

// Stores a reader's result in `field`, or passes its error on.
template <class T, class F>
std::expected<void, std::string> into(std::expected<T, std::string> result, F& field) {
    if (!result) return std::unexpected(std::move(result.error()));
    field = std::move(*result);
    return {};
}

}  // namespace

std::expected<SkillFrontmatter, std::string> skill_frontmatter_from_node(const Node& root) {
    static constexpr std::string_view keys[] = {"name",          "description", "license",
                                                "compatibility", "metadata",    "allowed-tools"};
    SkillFrontmatter out;
    auto ok = read_mapping(root, "SkillFrontmatter", keys, [&](std::size_t i, const Node& v) {
        switch (i) {
        case 0: return into(text(v), out.name);
        case 1: return into(text(v), out.description);
        case 2: return into(optional_text(v), out.license);
        case 3: return into(optional_text(v), out.compatibility);
        case 4: return into(optional_map(v), out.metadata);
        default: return into(optional_text(v), out.allowedTools);
        }
    });
    if (!ok) return std::unexpected(ok.error());
    return out;
}

std::expected<Frontmatter, std::string> read_frontmatter(std::string_view yaml_text) {
    auto doc = yaml::parse_document(yaml_text);
    if (!doc) return std::unexpected(doc.error().message);
    static constexpr std::string_view keys[] = {"description"};
    Frontmatter out;
    auto ok = read_mapping(*doc, "Frontmatter", keys, [&](std::size_t, const Node& v) { return into(text(v), out.description); });
    if (!ok) return std::unexpected(ok.error());
    return out;
}

std::expected<ClawHistoryFrontmatter, std::string> read_claw_history_frontmatter(std::string_view yaml_text) {
    auto doc = yaml::parse_document(yaml_text);
    if (!doc) return std::unexpected(doc.error().message);
    static constexpr std::string_view keys[] = {"claw", "source", "timestamp", "duration_ms", "success", "request_id"};
    ClawHistoryFrontmatter out;
    auto ok = read_mapping(*doc, "ClawHistoryFrontmatter", keys, [&](std::size_t i, const Node& v) {
        switch (i) {
        case 0: return into(text(v), out.claw);
        case 1: return into(text(v), out.source);
        case 2: return into(text(v), out.timestamp);
        case 3: return into(unsigned_integer(v), out.duration_ms);
        case 4: return into(boolean(v), out.success);
        default: return into(text(v), out.request_id);
        }
    });
    if (!ok) return std::unexpected(ok.error());
    return out;
}

std::expected<SkillFrontmatter, std::string> read_skill_frontmatter(std::string_view yaml_text) {
    auto doc = yaml::parse_document(yaml_text);
    if (!doc) return std::unexpected(doc.error().message);
    return skill_frontmatter_from_node(*doc);
}

}  // namespace kestrova::settings
