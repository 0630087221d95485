/*
 * Joins the registry's agents with the installed definitions, one entry per agent in registry
 * order, and writes the entries as JSON.
 */
#include "registry/listing.hpp"

#include "record/engine.hpp"
#include "registry/launch.hpp"

KESTROVA_RECORD_WRITER(std::vector<kestrova::registry::RegistryListingEntry>)

namespace kestrova::registry {

std::vector<RegistryListingEntry> build_listing(const RegistryResponse& registry,
                                                const std::vector<InstalledAgent>& installed) {
    std::vector<RegistryListingEntry> out;
    out.reserve(registry.agents.size());
    for (const auto& a : registry.agents) {
        // Filled by position, so the values must follow the member order of RegistryListingEntry;
        // the last four are starting values for the steps below.
        RegistryListingEntry e{a.id,      a.name, a.version, a.description, a.repository, a.authors,
                               a.license, a.icon, false,     std::nullopt,  false,        std::nullopt};
        e.installable = distribution_command(a).has_value();
        // Same order as distribution_command, so the type shown is the runner that would start; a
        // binary-only agent gets a type but stays not installable.
        if (a.distribution.npx)
            e.distributionType = "npx";
        else if (a.distribution.uvx)
            e.distributionType = "uvx";
        else if (a.distribution.binary)
            e.distributionType = "binary";
        for (const auto& i : installed) {
            if (i.registryId && *i.registryId == a.id) {
                e.installed = true;
                // Stays empty when the matching definition records no version, although installed
                // is true.
                e.installedVersion = i.registryVersion;
                break;
            }
        }
        out.push_back(std::move(e));
    }
    return out;
}

std::string listing_json(const std::vector<RegistryListingEntry>& entries) { return record::to_json_text(entries); }

}  // namespace kestrova::registry
