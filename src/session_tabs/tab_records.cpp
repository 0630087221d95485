/*
 * Looks up and edits the tabs of all projects, kept together in one vector. The order within a
 * project comes from tabOrder, not from the position in the vector: append_tab sets it past the
 * project's highest, apply_tab_order rewrites it and project_tabs sorts by it. Edits happen in
 * place, so a pointer from find_tab must not be kept once tabs are added or removed.
 */
#include "session_tabs/tab_records.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "record/api.hpp"
#include "session_tabs/tab_update.hpp"

namespace kestrova::session_tabs {

std::string cli_title(std::string_view cli_type) {
    if (cli_type == "claude") return "Claude";
    if (cli_type == "auggie") return "Auggie";
    return "Session";
}

std::int32_t next_tab_order(const Tabs& tabs, std::string_view project_id) {
    // Starts absent rather than at 0 so that negative orders count: a lone tab at -3 gives -2.
    std::optional<std::int32_t> highest;
    for (const auto& tab : tabs)
        if (tab.projectId == project_id && (!highest || tab.tabOrder > *highest)) highest = tab.tabOrder;
    if (!highest) return 0;
    // A tab already at the top keeps the new one beside it rather than wrapping around.
    return *highest == std::numeric_limits<std::int32_t>::max() ? *highest : *highest + 1;
}

Tabs project_tabs(const Tabs& tabs, std::string_view project_id) {
    Tabs out;
    for (const auto& tab : tabs)
        if (tab.projectId == project_id) out.push_back(tab);
    // Equal tabOrder values do occur, for example after apply_tab_order has numbered only some of
    // a project's tabs from 0.
    std::stable_sort(out.begin(), out.end(), [](const SettingsSession& a, const SettingsSession& b) {
        if (a.tabOrder != b.tabOrder) return a.tabOrder < b.tabOrder;
        return a.createdAt < b.createdAt;
    });
    return out;
}

void append_tab(Tabs& tabs, const std::vector<settings::AgentEntry>& agents, NewTab tab) {
    std::string title = cli_title(tab.cli_type);
    // An agent_id found in no entry is still stored in the record; only the title falls back to
    // the CLI kind.
    if (tab.agent_id) {
        auto agent = std::find_if(agents.begin(), agents.end(), [&](const auto& a) { return a.id == *tab.agent_id; });
        if (agent != agents.end()) title = agent->name;
    }
    SettingsSession record;
    record.id = std::move(tab.id);
    // Reads project_id, so it has to come before the move on the next line.
    record.tabOrder = next_tab_order(tabs, tab.project_id);
    record.projectId = std::move(tab.project_id);
    record.title = std::move(title);
    record.customTitle = false;
    record.cliType = std::move(tab.cli_type);
    record.agentId = std::move(tab.agent_id);
    record.connectionMode = std::move(tab.connection_mode);
    // now is copied here and moved just after; the other way round, createdAt would get a
    // moved-from string.
    record.createdAt = tab.now;
    record.updatedAt = std::move(tab.now);
    tabs.push_back(std::move(record));
}

const SettingsSession* find_tab(const Tabs& tabs, std::string_view id) {
    auto it = std::find_if(tabs.begin(), tabs.end(), [&](const SettingsSession& t) { return t.id == id; });
    return it == tabs.end() ? nullptr : &*it;
}

SettingsSession* find_tab(Tabs& tabs, std::string_view id) {
    // Casting const away is valid because the caller's list is itself mutable; the const overload
    // only lends its search.
    return const_cast<SettingsSession*>(find_tab(std::as_const(tabs), id));
}

bool has_project(const std::vector<settings::SettingsProject>& projects, std::string_view project_id) {
    return std::any_of(projects.begin(), projects.end(), [&](const auto& p) { return p.id == project_id; });
}

void apply_update(SettingsSession& tab, const UpdateSessionRequest& change, std::string now) {
    tab.updatedAt = std::move(now);
    if (change.title) tab.title = *change.title;
    if (change.customTitle) tab.customTitle = *change.customTitle;
    // Null clears the id and a value replaces it, while an absent key matches neither branch and
    // leaves it alone.
    if (change.acpSessionId.is_null())
        tab.acpSessionId.reset();
    else if (change.acpSessionId.has_value())
        tab.acpSessionId = change.acpSessionId.value();
}

void apply_tab_order(Tabs& tabs, std::string_view project_id, const std::vector<std::string>& ids,
                     const std::function<std::string()>& now) {
    // With ids b, a, b, tab b gets 0, a gets 1, then b gets 2. Tabs that are not listed keep their
    // old order.
    for (std::size_t position = 0; position < ids.size(); ++position) {
        // The project is compared as well, so an id belonging to another project's tab does not
        // reorder that one.
        auto it = std::find_if(tabs.begin(), tabs.end(), [&](const SettingsSession& t) {
            return t.id == ids[position] && t.projectId == project_id;
        });
        if (it == tabs.end()) continue;
        // Limited before the cast, so that a huge position cannot turn negative.
        it->tabOrder = static_cast<std::int32_t>(
            std::min<std::size_t>(position, std::numeric_limits<std::int32_t>::max()));
        it->updatedAt = now();
    }
}

std::size_t remove_tabs(Tabs& tabs, std::string_view id) {
    return std::erase_if(tabs, [&](const SettingsSession& t) { return t.id == id; });
}

std::string tab_json(const SettingsSession& tab) { return record::to_json_text(tab); }

std::string tabs_json(const Tabs& tabs) {
    std::string out = "[";
    for (const auto& tab : tabs) {
        // Anything beyond the opening bracket means a tab has been written, so a comma is due; an
        // empty list gives "[]".
        if (out.size() > 1) out += ',';
        out += tab_json(tab);
    }
    return out + "]";
}

}  // namespace kestrova::session_tabs
