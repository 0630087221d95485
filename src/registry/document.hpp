#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::registry {

// The public agent registry document, held exactly as decoded.
struct PackageDistribution {  // npx and uvx alike
    std::string package;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    friend bool operator==(const PackageDistribution&, const PackageDistribution&) = default;
};

// Read and kept, never downloaded or run.
struct BinaryTarget {
    std::string archive;
    std::string cmd;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    friend bool operator==(const BinaryTarget&, const BinaryTarget&) = default;
};

struct RegistryDistribution {
    std::optional<PackageDistribution> npx;
    std::optional<PackageDistribution> uvx;
    std::optional<std::map<std::string, BinaryTarget>> binary;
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

// Decodes the whole document or refuses it whole: unknown keys are skipped, a
// record key given twice, a missing required key, a wrong type or a null
// outside the optional keys refuses it; in the `env` and `binary` maps a
// repeated key keeps the later value.
std::expected<RegistryResponse, std::string> decode_registry(std::string_view body);

}  // namespace kestrova::registry
