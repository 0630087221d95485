/*
 * Answers the registry listing by joining two inputs: the document that fetch_registry yields
 * through the cache, and the id and version pairs that installed_agents draws from the settings'
 * agents.
 */
#include "routes/acp/registry_list.hpp"

#include "settings/agent.hpp"

namespace kestrova::routes::registry {

std::vector<kestrova::registry::InstalledAgent> installed_agents(const std::vector<settings::AgentEntry>& agents) {
    std::vector<kestrova::registry::InstalledAgent> out;
    out.reserve(agents.size());
    for (const auto& a : agents) out.push_back({a.registryId, a.registryVersion});
    return out;
}

Task<http::Response> list_registry(kestrova::registry::RegistryCache& cache,
                                   std::function<Task<std::vector<kestrova::registry::InstalledAgent>>()> installed) {
    auto document = co_await kestrova::registry::fetch_registry(cache);
    // Awaited only after the fetch, so a lock taken inside the callback is not held while the
    // fetch is suspended.
    auto agents = co_await installed();
    co_return http::json_text(200,
                              kestrova::registry::listing_json(kestrova::registry::build_listing(document, agents)));
}

}  // namespace kestrova::routes::registry
