#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session_tabs/tab_update.hpp"
#include "settings/agent.hpp"
#include "settings/project.hpp"

// The session tab records of the settings list `sessions`: every project's
// terminal and agent tabs in one list, addressed by id. Pure functions over
// the list; the routes hold the settings lock around them.
namespace kestrova::session_tabs {

using settings::SettingsSession;
using Tabs = std::vector<SettingsSession>;

// The label of a new tab by its CLI kind: "Claude", "Auggie", else "Session".
std::string cli_title(std::string_view cli_type);

// One more than the highest tabOrder among the project's tabs; 0 for none.
std::int32_t next_tab_order(const Tabs& tabs, std::string_view project_id);

// Copies of the project's tabs, ordered by tabOrder, then createdAt (byte
// order), then stored order.
Tabs project_tabs(const Tabs& tabs, std::string_view project_id);

// What a new tab is made of.
struct NewTab {
    std::string id;
    std::string project_id;
    std::string cli_type;
    std::optional<std::string> agent_id;
    std::optional<std::string> connection_mode;
    std::string now;  // createdAt and updatedAt
};

// Appends the tab at the end of the list, last among its project's tabs. Its
// title is the name of the agent `agent_id` names, else cli_title.
void append_tab(Tabs& tabs, const std::vector<settings::AgentEntry>& agents, NewTab tab);

// The first tab in stored order with the id.
const SettingsSession* find_tab(const Tabs& tabs, std::string_view id);
SettingsSession* find_tab(Tabs& tabs, std::string_view id);
bool has_project(const std::vector<settings::SettingsProject>& projects, std::string_view project_id);

// Applies a change of title, own-title flag and agent session id; `now`
// becomes updatedAt whatever the body holds.
void apply_update(SettingsSession& tab, const UpdateSessionRequest& change, std::string now);

// Gives each listed tab of the project its position in `ids` (the last
// occurrence wins); ids naming no tab of the project keep their position
// unused. `now` is asked once per tab changed.
void apply_tab_order(Tabs& tabs, std::string_view project_id, const std::vector<std::string>& ids,
                     const std::function<std::string()>& now);

// Removes every tab with the id, keeping the others' order; answers how many went.
std::size_t remove_tabs(Tabs& tabs, std::string_view id);

// The compact JSON of one tab as the session routes answer it, and of a list.
std::string tab_json(const SettingsSession& tab);
std::string tabs_json(const Tabs& tabs);

}  // namespace kestrova::session_tabs
