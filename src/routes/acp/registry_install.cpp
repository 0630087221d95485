/*
 * Adds agents from the public registry to the settings and takes them out again. An install runs
 * from an early duplicate check through the registry lookup to a change under the write lock, then
 * saves, and only after that fetches the package ahead of use. Both handlers copy the document
 * under the lock and save the copy after releasing it, so the lock is not held while saving.
 */
#include <algorithm>

#include "http/json_body.hpp"
#include "record/api.hpp"
#include "registry/fetch.hpp"
#include "registry/install.hpp"
#include "routes/acp/acp.hpp"
#include "routes/acp/answers.hpp"
#include "routes/acp/requests.hpp"
#include "settings/handle.hpp"
#include "settings/store.hpp"

namespace kestrova::routes::acp {

namespace {

// Compares the registry's id, not the id of the settings entry itself.
bool has_registry_agent(const std::vector<settings::AgentEntry>& agents, const std::string& registry_id) {
    return std::any_of(agents.begin(), agents.end(), [&](const auto& a) { return a.registryId == registry_id; });
}

}  // namespace

Task<http::Response> install_registry_agent(const AcpContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<InstallRegistryAgentRequest>(req);
    if (!body) co_return std::move(body.error());
    const std::string& registry_id = body->registryId;

    // An early answer that spares the registry fetch. The read lock is released before that fetch
    // and before the write lock is asked for below.
    auto read = co_await ctx.settings->read();
    bool installed = has_registry_agent(read->agents, registry_id);
    read.unlock();
    if (installed) co_return http::error(409, "Agent already installed");

    auto document = co_await registry::fetch_registry(*ctx.registry_cache);
    auto agent = std::find_if(document.agents.begin(), document.agents.end(),
                              [&](const registry::RegistryAgent& a) { return a.id == registry_id; });
    if (agent == document.agents.end()) co_return http::error(404, "Agent not found in registry");
    auto launch = registry::distribution_command(*agent);
    auto prefetch = kestrova::registry::prefetch_command(*agent);
    // Both are needed: the launch command goes into the settings entry, the prefetch command names
    // the package to fetch.
    if (!launch || !prefetch) co_return http::error(400, "Agent has no installable distribution (binary-only)");
    // Tested before the settings are touched, so a refused name leaves no entry behind.
    if (!kestrova::registry::is_package_name(prefetch->package))
        co_return http::error(400, "Agent package name is not valid");
    auto entry = kestrova::registry::registry_entry(*agent, *launch);

    auto doc = co_await ctx.settings->write();
    // Tested again under the write lock: two installs that overlapped the fetch add one entry.
    if (has_registry_agent(doc->agents, registry_id)) co_return http::error(409, "Agent already installed");
    // Copied rather than moved, because the answer still needs the entry's id and name.
    doc->agents.push_back(entry);
    auto copy = doc.copy();
    doc.unlock();
    auto saved = co_await settings::save_settings_async(std::move(copy));
    if (!saved) co_return http::error(500, saved.error().message);

    // Runs after the save, so its outcome does not undo the install; it is only reported by name
    // in a 200 answer.
    auto status = co_await kestrova::registry::prefetch_package(std::move(*prefetch));
    const InstalledRegistryAgent answer{true, entry.id, entry.name,
                                        std::string(kestrova::registry::prefetch_status_name(status))};
    co_return http::json_text(200, record::to_json_text(answer));
}

Task<http::Response> uninstall_registry_agent(const AcpContext& ctx, http::Request& req) {
    std::string registry_id(req.param("registry_id").value_or(""));
    auto doc = co_await ctx.settings->write();
    // Removes each entry with this registry id, not just the first; a count of zero means nothing
    // changed, so the 404 needs no save.
    auto removed = std::erase_if(doc->agents, [&](const auto& a) { return a.registryId == registry_id; });
    if (removed == 0) co_return http::error(404, "No installed agent with that registry ID");
    auto copy = doc.copy();
    doc.unlock();
    auto saved = co_await settings::save_settings_async(std::move(copy));
    if (!saved) co_return http::error(500, saved.error().message);
    co_return http::json_text(200, R"({"uninstalled":true})");
}

}  // namespace kestrova::routes::acp
