#pragma once

#include <optional>
#include <string>
#include <vector>

#include "record/schema.hpp"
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

namespace kestrova::record {

template <>
struct Schema<registry::RegistryListingEntry> {
    using R = registry::RegistryListingEntry;
    static constexpr std::string_view type_name = "RegistryListingEntry";
    static constexpr auto fields = record::fields(
        field("id", &R::id), field("name", &R::name), field("version", &R::version),
        field("description", &R::description), field("repository", &R::repository), field("authors", &R::authors),
        field("license", &R::license), field("icon", &R::icon), field("installable", &R::installable),
        field("distributionType", &R::distributionType), field("installed", &R::installed),
        field("installedVersion", &R::installedVersion));
};

}  // namespace kestrova::record
