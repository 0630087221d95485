#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "settings/project.hpp"
#include "util/awaitable.hpp"
#include "util/status_error.hpp"
#include "worktrees/names.hpp"

namespace kestrova::settings {
class SettingsHandle;
}

// Worktrees as child projects: a `SettingsProject` whose `parentProjectId`
// names the project whose repository it belongs to. Created in the background
// ("creating", then "ready" or "failed"), listed with the ones git no longer
// knows dropped, and removed with their terminals, branch and session tabs.
namespace kestrova::worktrees {

struct WorktreeServices {
    std::shared_ptr<settings::SettingsHandle> settings;
    // <configuration folder>/worktrees: one folder per parent project id.
    std::filesystem::path worktrees_root;
    // Ends the terminal with this id, if there is one.
    std::function<Task<void>(std::string terminal_id)> kill_terminal;
};

struct CreateRequest {
    std::optional<std::string> name;
    std::optional<std::string> start_point;
    std::optional<std::string> existing_branch;
};

// Registers the child project as "creating", starts its creation on the
// caller's executor without waiting, and answers the record.
Task<std::expected<settings::SettingsProject, WorktreeError>> create_worktree_project(
    std::shared_ptr<const WorktreeServices> services, std::string parent_id, CreateRequest request);

// Writes the outcome of a creation into the record with this id (nothing when it is gone) and saves.
Task<void> set_worktree_status(std::shared_ptr<settings::SettingsHandle> settings, std::string id, std::string status,
                               std::optional<std::string> error);

// The parent's children after the stale ones were removed; nullopt for an unknown parent.
Task<std::optional<std::vector<settings::SettingsProject>>> list_worktree_projects(const WorktreeServices& services,
                                                                                   std::string parent_id);

// A generated name that none of the parent's worktrees uses.
Task<std::expected<std::string, WorktreeError>> suggest_worktree_name(const WorktreeServices& services,
                                                                      std::string parent_id);

Task<std::expected<void, WorktreeError>> remove_worktree_project(const WorktreeServices& services,
                                                                 std::string parent_id, std::string worktree_id,
                                                                 bool force_branch_delete);

}  // namespace kestrova::worktrees
