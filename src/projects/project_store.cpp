/*
 * Joins the in-memory list edits to the shared settings: each writer awaits the write lock, edits,
 * copies the document, unlocks and then awaits the save of the copy. Folder checks, new ids and
 * timestamps come before the lock is requested, so it is held only for the edit and the copy.
 * Deletion alone takes two locks, a read for the plan and a write for the removal, and deals with
 * terminals and worktrees in between.
 */
#include "projects/project_store.hpp"

#include <filesystem>
#include <system_error>

#include "platform/time.hpp"
#include "projects/canonical_path.hpp"
#include "projects/project_cleanup.hpp"
#include "projects/project_requests.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"
#include "settings/store.hpp"
#include "util/logger.hpp"
#include "util/uuid.hpp"

namespace kestrova::projects {

using settings::SettingsProject;

namespace {

// A lock wait ends early only when the request itself is being abandoned.
ProjectError lock_wait_ended() { return ProjectError{500, "Settings lock wait cancelled"}; }

ProjectError save_failed(const settings::SettingsError& error) { return ProjectError{500, error.message}; }

}  // namespace

Task<std::vector<SettingsProject>> list_projects(settings::SettingsHandle& settings) {
    auto doc = co_await settings.read();
    // The return type has no room for an error, so an ended wait looks like an empty list.
    if (!doc) co_return std::vector<SettingsProject>{};
    // The sorted result holds copies, so it stays valid after the read lock goes.
    co_return projects_in_display_order(*doc);
}

Task<std::expected<CreateOutcome, ProjectError>> create_project(settings::SettingsHandle& settings,
                                                                CreateProjectRequest request) {
    if (!is_existing_folder(request.path))
        co_return std::unexpected(ProjectError{400, "Path is not an existing directory"});
    // Made canonical before the comparison, so that two spellings of one folder meet the same
    // record; the name is taken from this form too.
    std::string path = canonical_path_string(request.path);
    NewProject project{util::uuid_v4(), path, folder_name(path), std::move(request.projectType),
                       platform::now_timestamp()};

    auto doc = co_await settings.write();
    if (!doc) co_return std::unexpected(lock_wait_ended());
    CreateOutcome outcome = projects::create_project(*doc, std::move(project));
    auto copy = doc.copy();
    doc.unlock();
    auto saved = co_await settings::save_settings_async(std::move(copy));
    // Reopening a known folder answers it even when the new lastOpened was not saved.
    if (!saved && outcome.created) co_return std::unexpected(save_failed(saved.error()));
    co_return outcome;
}

Task<std::expected<SettingsProject, ProjectError>> add_cloned_project(settings::SettingsHandle& settings,
                                                                      std::string canonical_path, std::string name,
                                                                      std::optional<std::string> projectType) {
    NewProject project{util::uuid_v4(), std::move(canonical_path), std::move(name), std::move(projectType),
                       platform::now_timestamp()};
    auto doc = co_await settings.write();
    if (!doc) co_return std::unexpected(lock_wait_ended());
    // Held by value: add_new_project answers a reference into the document, which another writer
    // may change once the lock is released.
    SettingsProject added = add_new_project(*doc, std::move(project));
    auto copy = doc.copy();
    doc.unlock();
    if (auto saved = co_await settings::save_settings_async(std::move(copy)); !saved)
        co_return std::unexpected(save_failed(saved.error()));
    co_return added;
}

Task<std::expected<SettingsProject, ProjectError>> update_project(settings::SettingsHandle& settings, std::string id,
                                                                  UpdateProjectRequest update) {
    // Read before the wait, so a long wait for the lock does not make lastOpened later.
    std::string now = platform::now_timestamp();
    auto doc = co_await settings.write();
    if (!doc) co_return std::unexpected(lock_wait_ended());
    auto updated = projects::update_project(*doc, id, update, now);
    if (!updated) co_return std::unexpected(ProjectError{404, ""});
    auto copy = doc.copy();
    doc.unlock();
    if (auto saved = co_await settings::save_settings_async(std::move(copy)); !saved)
        co_return std::unexpected(save_failed(saved.error()));
    co_return std::move(*updated);
}

Task<std::expected<void, ProjectError>> reorder_projects(settings::SettingsHandle& settings,
                                                         std::vector<std::string> project_ids) {
    // An empty order changes nothing, so it answers success without a lock or a save.
    if (project_ids.empty()) co_return std::expected<void, ProjectError>{};
    auto doc = co_await settings.write();
    if (!doc) co_return std::unexpected(lock_wait_ended());
    projects::reorder_projects(*doc, project_ids);
    auto copy = doc.copy();
    doc.unlock();
    if (auto saved = co_await settings::save_settings_async(std::move(copy)); !saved)
        co_return std::unexpected(save_failed(saved.error()));
    co_return std::expected<void, ProjectError>{};
}

Task<std::expected<void, ProjectError>> delete_project(settings::SettingsHandle& settings,
                                                       const ProjectCleanup& cleanup, std::string id) {
    // Declared outside the block so that the plan outlives the read lock. Keeping that lock
    // through the awaits below could hold up writers for as long as git runs, this function's own
    // write request included.
    std::optional<DeletionPlan> plan;
    {
        auto doc = co_await settings.read();
        if (!doc) co_return std::unexpected(lock_wait_ended());
        plan = plan_deletion(*doc, id);
    }
    if (!plan) co_return std::unexpected(ProjectError{404, ""});

    // Terminals end before any worktree is removed, so that a child's sessions are not left
    // working in a folder that is being deleted.
    for (const auto& session_id : plan->session_ids) co_await cleanup.kill_terminal(session_id);
    for (const auto& child : plan->children) {
        // A failure does not stop the loop, and that child's record is still removed below, so its
        // folder may stay on disk without a project.
        auto removed = co_await cleanup.remove_worktree(plan->path, child.path);
        if (!removed)
            logging::get("kestrova::projects")
                ->error("Failed to remove worktree at " + child.path + ": " + removed.error().display());
    }

    // The document may have changed since the plan was read. If another request has deleted the
    // project meanwhile, the erasures match nothing and the answer is still success.
    auto doc = co_await settings.write();
    if (!doc) co_return std::unexpected(lock_wait_ended());
    remove_project(*doc, *plan);
    auto copy = doc.copy();
    doc.unlock();
    if (auto saved = co_await settings::save_settings_async(std::move(copy)); !saved)
        co_return std::unexpected(save_failed(saved.error()));
    co_return std::expected<void, ProjectError>{};
}

}  // namespace kestrova::projects
