#pragma once

#include <optional>
#include <string>
#include <vector>

#include "registry/document.hpp"

namespace kestrova::registry {

// What the listing reads of an agent definition in the settings.
struct InstalledAgent {
    std::optional<std::string> registryId;
    std::optional<std::string> registryVersion;
};

// One registry agent next to the install state of the user's definitions:
// the first definition whose registryId equals the agent's id (exactly) matches.
struct RegistryListingEntry {
    std::string id, name, version, description;
    std::optional<std::string> repository;
    std::vector<std::string> authors;
    std::optional<std::string> license, icon;
    bool installable = false;
    std::optional<std::string> distributionType;  // "npx", "uvx", "binary"
    bool installed = false;
    std::optional<std::string> installedVersion;
};

std::vector<RegistryListingEntry> build_listing(const RegistryResponse& registry,
                                                const std::vector<InstalledAgent>& installed);

// The JSON array of the listing route, every key present (null when absent).
std::string listing_json(const std::vector<RegistryListingEntry>& entries);

}  // namespace kestrova::registry
