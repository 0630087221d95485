#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/ordered_map.hpp"
#include "record/schema.hpp"

namespace kestrova::registry {

// The public agent registry document, held exactly as decoded.
struct PackageDistribution {  // npx and uvx alike
    std::string package;
    std::vector<std::string> args;
    record::OrderedMap<std::string> env;
    friend bool operator==(const PackageDistribution&, const PackageDistribution&) = default;
};
struct NpxDistribution : PackageDistribution {};
struct UvxDistribution : PackageDistribution {};

// Read and kept, never downloaded or run.
struct BinaryTarget {
    std::string archive;
    std::string cmd;
    std::vector<std::string> args;
    record::OrderedMap<std::string> env;
    friend bool operator==(const BinaryTarget&, const BinaryTarget&) = default;
};

struct RegistryDistribution {
    std::optional<NpxDistribution> npx;
    std::optional<UvxDistribution> uvx;
    std::optional<record::OrderedMap<BinaryTarget>> binary;  // by platform
    friend bool operator==(const RegistryDistribution&, const RegistryDistribution&) = default;
};

struct RegistryAgent {
    std::string id;
    std::string name;
    std::string version;
    std::string description;
    std::optional<std::string> repository;
    std::vector<std::string> authors;
    std::optional<std::string> license;
    std::optional<std::string> icon;
    RegistryDistribution distribution;
    friend bool operator==(const RegistryAgent&, const RegistryAgent&) = default;
};

struct RegistryResponse {
    std::string version;
    std::vector<RegistryAgent> agents;
    friend bool operator==(const RegistryResponse&, const RegistryResponse&) = default;
};

// Why the registry document could not be had.
struct RegistryError {
    enum class Kind { client, request, status, parse };
    Kind kind = Kind::parse;
    // The client's or the reader's text; for `status` the code and reason.
    std::string detail;

    // "HTTP client error: ...", "HTTP request error: ...", "HTTP <code> <reason>",
    // "JSON parse error: ...".
    std::string message() const;
};

// Decodes the whole document or refuses it whole: unknown keys are skipped, a
// record key given twice, a missing required key, a wrong type or a null
// outside the optional keys refuses it; in the `env` and `binary` maps a
// repeated key keeps its first place and the later value.
std::expected<RegistryResponse, RegistryError> decode_registry(std::string_view body);

}  // namespace kestrova::registry

namespace kestrova::record {

template <>
struct Schema<registry::NpxDistribution> {
    using R = registry::NpxDistribution;
    static constexpr std::string_view type_name = "NpxDistribution";
    static constexpr auto fields = record::fields(field("package", &R::package, required), field("args", &R::args),
                                                  field("env", &R::env));
};
template <>
struct Schema<registry::UvxDistribution> {
    static constexpr std::string_view type_name = "UvxDistribution";
    static constexpr auto fields = Schema<registry::NpxDistribution>::fields;
};
template <>
struct Schema<registry::BinaryTarget> {
    using R = registry::BinaryTarget;
    static constexpr std::string_view type_name = "BinaryTarget";
    static constexpr auto fields = record::fields(field("archive", &R::archive, required),
                                                  field("cmd", &R::cmd, required), field("args", &R::args),
                                                  field("env", &R::env));
};
template <>
struct Schema<registry::RegistryDistribution> {
    using R = registry::RegistryDistribution;
    static constexpr std::string_view type_name = "RegistryDistribution";
    static constexpr auto fields = record::fields(field("npx", &R::npx), field("uvx", &R::uvx),
                                                  field("binary", &R::binary));
};
template <>
struct Schema<registry::RegistryAgent> {
    using R = registry::RegistryAgent;
    static constexpr std::string_view type_name = "RegistryAgent";
    static constexpr auto fields = record::fields(
        field("id", &R::id, required), field("name", &R::name, required), field("version", &R::version, required),
        field("description", &R::description), field("repository", &R::repository), field("authors", &R::authors),
        field("license", &R::license), field("icon", &R::icon), field("distribution", &R::distribution, required));
};
template <>
struct Schema<registry::RegistryResponse> {
    using R = registry::RegistryResponse;
    static constexpr std::string_view type_name = "RegistryResponse";
    static constexpr auto fields = record::fields(field("version", &R::version, required), field("agents", &R::agents));
};

}  // namespace kestrova::record
