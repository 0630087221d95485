#pragma once

#include <functional>
#include <vector>

#include "http/response.hpp"
#include "registry/fetch.hpp"
#include "registry/listing.hpp"

namespace kestrova::settings {
struct AgentEntry;
}

namespace kestrova::routes::registry {

// What the listing reads of the settings' agent definitions.
std::vector<kestrova::registry::InstalledAgent> installed_agents(const std::vector<settings::AgentEntry>& agents);

// GET /api/acp/registry. `installed` reads the agent definitions of the
// settings (registryId and registryVersion) under the settings read lock; it
// runs after the document is in hand.
Task<http::Response> list_registry(kestrova::registry::RegistryCache& cache,
                                   std::function<Task<std::vector<kestrova::registry::InstalledAgent>>()> installed);

}  // namespace kestrova::routes::registry
