#include "registry/listing.hpp"

#include <nlohmann/json.hpp>

#include "registry/launch.hpp"

namespace kestrova::registry {

std::vector<RegistryListingEntry> build_listing(const RegistryResponse& registry,
                                                const std::vector<InstalledAgent>& installed) {
    std::vector<RegistryListingEntry> out;
    out.reserve(registry.agents.size());
    for (const auto& a : registry.agents) {
        RegistryListingEntry e{a.id,      a.name,    a.version, a.description, a.repository, a.authors,
                               a.license, a.icon,    false,     std::nullopt,  false,        std::nullopt};
        e.installable = distribution_command(a).has_value();
        if (a.distribution.npx)
            e.distributionType = "npx";
        else if (a.distribution.uvx)
            e.distributionType = "uvx";
        else if (a.distribution.binary)
            e.distributionType = "binary";
        for (const auto& i : installed) {
            if (i.registryId && *i.registryId == a.id) {
                e.installed = true;
                e.installedVersion = i.registryVersion;
                break;
            }
        }
        out.push_back(std::move(e));
    }
    return out;
}

std::string listing_json(const std::vector<RegistryListingEntry>& entries) {
    using Json = nlohmann::ordered_json;
    auto opt = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
    Json out = Json::array();
    for (const auto& e : entries) {
        Json o = Json::object();
        o["id"] = e.id;
        o["name"] = e.name;
        o["version"] = e.version;
        o["description"] = e.description;
        o["repository"] = opt(e.repository);
        o["authors"] = e.authors;
        o["license"] = opt(e.license);
        o["icon"] = opt(e.icon);
        o["installable"] = e.installable;
        o["distributionType"] = opt(e.distributionType);
        o["installed"] = e.installed;
        o["installedVersion"] = opt(e.installedVersion);
        out.push_back(std::move(o));
    }
    return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace kestrova::registry
