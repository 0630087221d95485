#include "agents/definitions.hpp"

#include <algorithm>

#include "files/resolve.hpp"
#include "frontmatter/frontmatter.hpp"
#include "record/engine.hpp"

KESTROVA_RECORD_WRITER(std::vector<kestrova::agents::AgentDefinitionEntry>)

namespace kestrova::agents {

namespace fs = std::filesystem;

std::vector<AgentDefinitionEntry> list_agent_definitions(const fs::path& project, const fs::path& home) {
    frontmatter::MdEntryMap entries;
    // What the project holds is read only where it stays inside the project.
    auto root = files::canonical_root(project.native());
    auto inside_project = [&](const fs::path& p) { return root && files::resolves_within(p, *root); };
    frontmatter::collect_md_entries(project / ".claude" / "agents", "workspace", entries, inside_project);
    frontmatter::collect_md_entries(home / ".claude" / "agents", "user", entries);
    std::vector<AgentDefinitionEntry> out;
    out.reserve(entries.size());
    for (auto& [name, value] : entries) out.push_back({name, std::move(value.first), std::move(value.second)});
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return out;
}

std::string agent_definitions_json(const std::vector<AgentDefinitionEntry>& entries) {
    return record::to_json_text(entries);
}

std::expected<void, AgentDefinitionError> check_delete_request(std::string_view source, std::string_view name) {
    if (source != "workspace" && source != "user")
        return std::unexpected(AgentDefinitionError{400, "Invalid source, must be 'workspace' or 'user'"});
    if (name.empty() || name == "." || name.find_first_of("/\\") != std::string_view::npos ||
        name.find("..") != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return std::unexpected(AgentDefinitionError{400, "Invalid agent name"});
    return {};
}

std::expected<void, AgentDefinitionError> delete_agent_definition(std::string_view source, const fs::path& project,
                                                                  const fs::path& home, std::string_view name) {
    bool workspace = source == "workspace";
    std::error_code ec;
    fs::path base = fs::canonical(workspace ? project : home, ec);
    if (ec)
        return std::unexpected(AgentDefinitionError{
            500, workspace ? "Failed to resolve project path" : "Failed to resolve home directory"});
    fs::path target = base / ".claude" / "agents" / (std::string(name) + ".md");
    if (!fs::is_regular_file(target, ec)) return std::unexpected(AgentDefinitionError{404, "Agent not found"});
    fs::path canonical_target = fs::canonical(target, ec);
    if (ec) return std::unexpected(AgentDefinitionError{404, "Agent not found"});
    // Containment is checked against the agents folder itself, so a link there
    // cannot make the route remove some other file of the project or home.
    fs::path agents_folder = fs::canonical(base / ".claude" / "agents", ec);
    auto inside = [&](const fs::path& folder) {
        auto [f, t] = std::mismatch(folder.begin(), folder.end(), canonical_target.begin(), canonical_target.end());
        return f == folder.end();
    };
    if (ec || !inside(agents_folder) || !inside(base))
        return std::unexpected(AgentDefinitionError{400, "Path traversal detected"});
    if (!fs::remove(canonical_target, ec) || ec)
        return std::unexpected(AgentDefinitionError{500, "Failed to delete agent"});
    return {};
}

}  // namespace kestrova::agents
