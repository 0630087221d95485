#pragma once

#include <functional>
#include <vector>

#include "http/response.hpp"
#include "registry/fetch.hpp"
#include "registry/listing.hpp"

namespace kestrova::routes::registry {

// GET /api/acp/registry. `installed` reads the agent definitions of the
// settings (registryId and registryVersion) under the settings read lock; it
// runs after the document is in hand.
Task<http::Response> list_registry(kestrova::registry::RegistryCache& cache,
                                   std::function<Task<std::vector<kestrova::registry::InstalledAgent>>()> installed);

}  // namespace kestrova::routes::registry
