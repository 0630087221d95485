/*
 * Turns a folder path into a project answer by trying three sources in order: a record with the
 * same path text, a worktree child with the same canonical path, then a new record. The first hit
 * ends the search, and one write lock covers both the search and the insertion, so two requests
 * for the same path text cannot both add it.
 */
#include "projects/open_from_path.hpp"

#include <algorithm>

#include "platform/time.hpp"
#include "projects/canonical_path.hpp"
#include "projects/project_list.hpp"
#include "settings/handle.hpp"
#include "settings/store.hpp"
#include "util/uuid.hpp"

namespace kestrova::projects {

namespace {

using settings::SettingsProject;

// Whether `inner`'s components begin with all of `folder`'s.
bool lies_in(const std::filesystem::path& inner, const std::filesystem::path& folder) {
    // Compares whole components, not characters: with folder /a/wt, /a/wt/x lies inside but /a/wt2
    // does not. When `inner` is the shorter path, mismatch stops before folder.end() and the
    // answer is false.
    auto [folder_end, inner_at] = std::mismatch(folder.begin(), folder.end(), inner.begin(), inner.end());
    return folder_end == folder.end();
}

const SettingsProject* worktree_child(const settings::AppSettings& doc, const std::string& canonical) {
    for (const auto& project : doc.projects)
        if (project.parentProjectId && projects::canonical_path_string(project.path) == canonical) return &project;
    return nullptr;
}

}  // namespace

Task<std::expected<OpenedProject, ProjectError>> open_project_from_path(
    settings::SettingsHandle& settings, std::string path, std::optional<std::filesystem::path> worktrees_folder) {
    if (!is_existing_folder(path)) co_return std::unexpected(ProjectError{400, "Path is not an existing directory"});

    auto doc = co_await settings.write();
    if (!doc) co_return std::unexpected(ProjectError{500, "Settings lock wait cancelled"});
    for (auto& known : doc->projects) {
        if (known.path != path) continue;
        // Copied before lastOpened changes; `known` refers into the locked document and must not
        // be used after the unlock.
        OpenedProject answer{known, false};
        known.lastOpened = platform::now_timestamp();
        auto copy = doc.copy();
        doc.unlock();
        co_await settings::save_settings_async(std::move(copy));
        co_return answer;
    }
    if (worktrees_folder) {
        std::string canonical = projects::canonical_path_string(path);
        if (lies_in(canonical, *worktrees_folder)) {
            if (const auto* child = worktree_child(*doc, canonical)) co_return OpenedProject{*child, false};
        }
    }

    // Unlike add_new_project, this moves no other record down, so sortOrder may tie; display order
    // then puts the later lastOpened first.
    SettingsProject record;
    record.id = util::uuid_v4();
    record.path = path;
    record.name = projects::folder_name(path);
    record.createdAt = platform::now_timestamp();
    record.lastOpened = record.createdAt;
    doc->projects.push_back(record);
    auto copy = doc.copy();
    doc.unlock();
    if (auto saved = co_await settings::save_settings_async(std::move(copy)); !saved)
        co_return std::unexpected(std::move(saved.error()));
    co_return OpenedProject{std::move(record), true};
}

}  // namespace kestrova::projects
