/*
 * Works on the settings document in memory: lookups, display sorting, naming, insertion, updates
 * and deletion. Nothing here locks, waits or saves. Deletion has two steps, so that plan_deletion
 * can read the document first and remove_project can apply the plan later, with the caller's slow
 * work in between; the plan owns copies of its ids and paths and does not depend on the document
 * it was read from.
 */
#include "projects/project_list.hpp"

#include <algorithm>
#include <limits>

#include "projects/project_requests.hpp"
#include "settings/app_settings.hpp"

namespace kestrova::projects {

using settings::AppSettings;
using settings::SettingsProject;

namespace {

// One body for const and mutable documents. The pointer leads into doc.projects, so adding or
// erasing a project may leave it dangling. The first match wins.
template <class Doc>
auto* find_in(Doc& doc, std::string_view id) {
    auto found = std::find_if(doc.projects.begin(), doc.projects.end(), [&](const auto& p) { return p.id == id; });
    return found == doc.projects.end() ? nullptr : &*found;
}

// A change that is neither a value nor null was left out of the request; it falls through both
// tests and the field stays as it is.
template <class T>
void apply(const record::Tristate<T>& change, std::optional<T>& field) {
    if (change.has_value())
        field = change.value();
    else if (change.is_null())
        field.reset();
}

std::vector<std::string> sessions_of(const AppSettings& doc, std::string_view project_id) {
    std::vector<std::string> ids;
    for (const auto& session : doc.sessions)
        if (session.projectId == project_id) ids.push_back(session.id);
    return ids;
}

}  // namespace

SettingsProject* find_project(AppSettings& doc, std::string_view id) { return find_in(doc, id); }
const SettingsProject* find_project(const AppSettings& doc, std::string_view id) { return find_in(doc, id); }

std::vector<SettingsProject> projects_in_display_order(const AppSettings& doc) {
    std::vector<SettingsProject> listed = doc.projects;
    // With sortOrder 1, 0, 0 and the third record opened after the second, the order is third,
    // second, first.
    std::stable_sort(listed.begin(), listed.end(), [](const SettingsProject& a, const SettingsProject& b) {
        if (a.sortOrder != b.sortOrder) return a.sortOrder < b.sortOrder;
        return a.lastOpened > b.lastOpened;
    });
    return listed;
}

// Trailing slashes are dropped, but one character is kept: /srv/app// gives app, while / has
// nothing after its slash and comes back whole, as does a path ending in a . or .. component.
std::string folder_name(std::string_view path) {
    std::string_view rest = path;
    while (rest.size() > 1 && rest.ends_with('/')) rest.remove_suffix(1);
    auto slash = rest.rfind('/');
    std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return std::string(path);
    return std::string(last);
}

// The reference returned is good only until the list changes again.
const SettingsProject& add_new_project(AppSettings& doc, NewProject project) {
    for (auto& existing : doc.projects) {
        // Saturating: a hand-edited file may hold the largest value already.
        if (existing.sortOrder < std::numeric_limits<std::int32_t>::max()) ++existing.sortOrder;
    }
    SettingsProject record;
    record.id = std::move(project.id);
    record.path = std::move(project.path);
    record.name = std::move(project.name);
    record.sortOrder = 0;
    // Copied here because the next line moves `now` away.
    record.createdAt = project.now;
    record.lastOpened = std::move(project.now);
    record.projectType = std::move(project.projectType);
    doc.projects.push_back(std::move(record));
    return doc.projects.back();
}

CreateOutcome create_project(AppSettings& doc, NewProject project) {
    for (auto& existing : doc.projects) {
        if (existing.path != project.path) continue;
        // The copy is taken before the renewal, so the answer still shows the previous lastOpened.
        CreateOutcome outcome{existing, false};
        existing.lastOpened = std::move(project.now);
        return outcome;
    }
    return CreateOutcome{add_new_project(doc, std::move(project)), true};
}

std::optional<SettingsProject> update_project(AppSettings& doc, std::string_view id, const UpdateProjectRequest& update,
                                              const std::string& now) {
    SettingsProject* project = find_project(doc, id);
    if (project == nullptr) return std::nullopt;
    project->lastOpened = now;
    // A name can be replaced but not cleared, unlike the two fields below.
    if (update.name) project->name = *update.name;
    apply(update.icon, project->icon);
    apply(update.projectType, project->projectType);
    return *project;
}

// For the ids c, x, a with x unknown, c gets 0 and a gets 2. An id listed twice keeps its last
// position, and an unlisted project may tie with a listed one.
void reorder_projects(AppSettings& doc, const std::vector<std::string>& project_ids) {
    for (std::size_t i = 0; i < project_ids.size(); ++i) {
        if (SettingsProject* project = find_project(doc, project_ids[i])) {
            project->sortOrder = static_cast<std::int32_t>(
                std::min<std::size_t>(i, static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())));
        }
    }
}

// Gathers direct children only. An absent parentProjectId never equals `id`, so top-level projects
// stay out.
std::optional<DeletionPlan> plan_deletion(const AppSettings& doc, std::string_view id) {
    const SettingsProject* project = find_project(doc, id);
    if (project == nullptr) return std::nullopt;
    DeletionPlan plan{project->id, project->path, {}, {}};
    for (const auto& candidate : doc.projects) {
        if (candidate.parentProjectId == id) plan.children.push_back({candidate.id, candidate.path});
    }
    for (const auto& child : plan.children) {
        auto ids = sessions_of(doc, child.id);
        plan.session_ids.insert(plan.session_ids.end(), ids.begin(), ids.end());
    }
    auto own = sessions_of(doc, id);
    plan.session_ids.insert(plan.session_ids.end(), own.begin(), own.end());
    return plan;
}

// Records that have gone since the plan was made match nothing and are no error.
void remove_project(AppSettings& doc, const DeletionPlan& plan) {
    for (const auto& child : plan.children) {
        std::erase_if(doc.sessions, [&](const auto& s) { return s.projectId == child.id; });
    }
    std::erase_if(doc.projects, [&](const auto& p) { return p.parentProjectId == plan.id; });
    std::erase_if(doc.sessions, [&](const auto& s) { return s.projectId == plan.id; });
    std::erase_if(doc.projects, [&](const auto& p) { return p.id == plan.id; });
}

}  // namespace kestrova::projects
