/*
 * Creates, lists, names and removes worktree projects, which are child records in the settings
 * backed by a git worktree. The settings are the shared state: functions copy what they need under
 * a short lock and do git work with the lock released, so facts read earlier can be outdated by
 * the time of writing. Changes are made under the write lock, copied, and saved after unlocking.
 * Creation records a project as "creating" first and a detached task sets the outcome; listing
 * drops records whose worktree has gone.
 */
#include "worktrees/worktree_projects.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "git/read_only.hpp"
#include "git/worktree.hpp"
#include "git/worktree_removal.hpp"
#include "platform/time.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"
#include "settings/store.hpp"
#include "util/blocking_pool.hpp"
#include "util/debug_text.hpp"
#include "util/logger.hpp"
#include "util/unicode_text.hpp"
#include "util/uuid.hpp"
#include "worktrees/names.hpp"

namespace kestrova::worktrees {

namespace {

namespace fs = std::filesystem;
using settings::SettingsProject;

const char* const name_taken = "A worktree with this name already exists";

void log_save_failure(const std::string& what, const settings::SettingsError& error) {
    logging::get("kestrova::worktrees")
        ->error(what + "(" + std::to_string(error.status) + ", " + util::debug_quoted(error.message) + ")");
}

bool is_child_of(const SettingsProject& project, std::string_view parent_id) {
    return project.parentProjectId && *project.parentProjectId == parent_id;
}

// Only names under the same parent count; another parent may use the same name, since each parent
// has its own folder.
std::vector<std::string> taken_names(const settings::AppSettings& doc, std::string_view parent_id) {
    std::vector<std::string> names;
    for (const auto& project : doc.projects)
        if (is_child_of(project, parent_id) && project.worktreeName) names.push_back(*project.worktreeName);
    return names;
}

// The pointer refers into doc and holds only while the caller keeps its lock on the settings.
const SettingsProject* find_project(const settings::AppSettings& doc, std::string_view id) {
    auto it = std::find_if(doc.projects.begin(), doc.projects.end(), [&](const auto& p) { return p.id == id; });
    return it == doc.projects.end() ? nullptr : &*it;
}

std::vector<SettingsProject> children_of(const settings::AppSettings& doc, std::string_view parent_id) {
    std::vector<SettingsProject> children;
    for (const auto& project : doc.projects)
        if (is_child_of(project, parent_id)) children.push_back(project);
    return children;
}

// The id becomes a folder name: one plain path component only.
bool is_plain_component(std::string_view id) {
    // The explicit length 3 keeps the NUL in the set; without it the literal would end before it.
    return !id.empty() && id != "." && id != ".." &&
           id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// Git commands take an argument with a leading dash as an option, not as a branch or commit.
bool begins_with_dash(const std::optional<std::string>& value) { return value && value->starts_with('-'); }

// Tries the requested name, then one derived from the existing branch, then a random one. A
// requested name that breaks a rule gives 400 and a taken one 409, but an unusable derived name is
// passed over silently in favour of a generated one.
std::expected<std::string, WorktreeError> choose_name(const CreateRequest& request,
                                                      const std::vector<std::string>& taken) {
    if (request.name) {
        std::string name(text::trim_white_space(*request.name));
        if (auto broken = name_rule_violation(name)) return std::unexpected(WorktreeError{400, *broken});
        if (std::find(taken.begin(), taken.end(), name) != taken.end())
            return std::unexpected(WorktreeError{409, name_taken});
        return name;
    }
    if (request.existing_branch) {
        std::string derived = name_from_branch(*request.existing_branch);
        if (usable_derived_name(derived, taken)) return derived;
    }
    auto generated = generate_unique_name(taken);
    if (!generated) return std::unexpected(std::move(generated.error()));
    return std::move(*generated);
}

// Owns all its values, because the creation goes on after the request that filled it has been
// answered.
struct CreationJob {
    fs::path folder;
    std::string id;
    fs::path repo;
    std::string name;
    std::optional<std::string> existing_branch;
    std::optional<std::string> start_point;
};

// Nobody awaits the result of this task, so both success and failure are reported through the
// project record.
Task<void> run_creation(std::shared_ptr<const WorktreeServices> services, CreationJob job) {
    auto outcome = co_await git::worktree::create_worktree(job.folder, job.repo, job.name, job.existing_branch,
                                                           job.start_point);
    co_await set_worktree_status(services->settings, job.id, std::move(outcome.status), std::move(outcome.error));
}

Task<bool> is_repository(std::string dir) {
    // dir lives in this coroutine's frame, which stays until the await ends, so the capture by
    // reference holds.
    co_return co_await util::run_blocking([&dir]() noexcept { return git::is_git_repo(dir); });
}

// Removes the projects with these ids and their session tabs, then saves.
Task<void> remove_stale(settings::SettingsHandle& settings, const std::vector<std::string>& stale) {
    auto live = co_await settings.write();
    auto listed = [&](const std::string& id) { return std::find(stale.begin(), stale.end(), id) != stale.end(); };
    std::erase_if(live->sessions, [&](const auto& session) { return listed(session.projectId); });
    std::erase_if(live->projects, [&](const auto& project) { return listed(project.id); });
    auto copy = live.copy();
    live.unlock();
    if (auto saved = co_await settings::save_settings_async(std::move(copy)); !saved)
        log_save_failure("Failed to persist stale worktree cleanup: ", saved.error());
}

}  // namespace

Task<std::expected<SettingsProject, WorktreeError>> create_worktree_project(
    std::shared_ptr<const WorktreeServices> services, std::string parent_id, CreateRequest request) {
    if (request.start_point && request.existing_branch)
        co_return std::unexpected(WorktreeError{400, "Cannot specify both startPoint and existingBranch"});
    if (begins_with_dash(request.start_point) || begins_with_dash(request.existing_branch))
        co_return std::unexpected(WorktreeError{400, "Cannot start with \"-\""});

    auto doc = co_await services->settings->read();
    const SettingsProject* parent = find_project(*doc, parent_id);
    if (!parent) co_return std::unexpected(WorktreeError{404, "Project not found"});
    const std::string repo = parent->path;
    const std::vector<std::string> taken = taken_names(*doc, parent_id);
    doc.unlock();
    if (!is_plain_component(parent_id)) co_return std::unexpected(WorktreeError{400, "Invalid project id"});

    if (!co_await is_repository(repo)) co_return std::unexpected(WorktreeError{400, "Not a git repository"});
    auto name = choose_name(request, taken);
    if (!name) co_return std::unexpected(std::move(name.error()));

    SettingsProject record;
    record.id = util::uuid_v4();
    // With the root "/w", the parent "p1" and the name "calm-river" this is "/w/p1/calm-river",
    // the same folder the job below is given.
    record.path = text::path_text(services->worktrees_root / parent_id / *name);
    record.name = *name;
    record.createdAt = platform::now_timestamp();
    record.lastOpened = record.createdAt;
    record.parentProjectId = parent_id;
    record.worktreeName = *name;
    record.status = "creating";

    auto live = co_await services->settings->write();
    // The first list may be out of date: the lock was released during the repository check, and
    // another request can have taken the name. Checking and appending under one write lock lets
    // only one of them win.
    const auto now_taken = taken_names(*live, parent_id);
    if (std::find(now_taken.begin(), now_taken.end(), *name) != now_taken.end())
        co_return std::unexpected(WorktreeError{409, name_taken});
    live->projects.push_back(record);
    auto copy = live.copy();
    live.unlock();
    // A failed save is only logged; the record stays in the live settings and creation goes on.
    if (auto saved = co_await settings::save_settings_async(std::move(copy)); !saved)
        log_save_failure("Failed to persist new worktree project: ", saved.error());

    // Answer the record as it is now; as it was appended when another request removed it meanwhile.
    auto again = co_await services->settings->read();
    if (const SettingsProject* current = find_project(*again, record.id)) record = *current;
    again.unlock();

    CreationJob job{services->worktrees_root / parent_id / *name,
                    record.id,
                    repo,
                    *name,
                    std::move(request.existing_branch),
                    std::move(request.start_point)};
    auto executor = co_await asio::this_coro::executor;
    // The answer does not wait for git. The job holds services by shared_ptr, so they stay alive
    // after this coroutine has returned.
    asio::co_spawn(executor, run_creation(services, std::move(job)), asio::detached);
    co_return record;
}

// When the project was removed in the meantime no record is changed, though the settings are saved
// all the same. An empty error clears an older one.
Task<void> set_worktree_status(std::shared_ptr<settings::SettingsHandle> settings, std::string id, std::string status,
                               std::optional<std::string> error) {
    auto live = co_await settings->write();
    auto it = std::find_if(live->projects.begin(), live->projects.end(), [&](const auto& p) { return p.id == id; });
    if (it != live->projects.end()) {
        it->status = std::move(status);
        it->error = std::move(error);
    }
    auto copy = live.copy();
    live.unlock();
    if (auto saved = co_await settings::save_settings_async(std::move(copy)); !saved)
        log_save_failure("Failed to persist worktree status update for " + id + ": ", saved.error());
}

// Drops children whose worktree is gone before listing the rest. No value means the parent is
// unknown; an empty list means it has no children left.
Task<std::optional<std::vector<SettingsProject>>> list_worktree_projects(const WorktreeServices& services,
                                                                         std::string parent_id) {
    auto doc = co_await services.settings->read();
    const SettingsProject* parent = find_project(*doc, parent_id);
    if (!parent) co_return std::nullopt;
    const std::string repo = parent->path;
    const std::vector<SettingsProject> children = children_of(*doc, parent_id);
    doc.unlock();

    std::vector<std::string> stale;
    for (const auto& child : children) {
        // A worktree still being created may not exist for git yet and would look stale; a child
        // without a worktree name cannot be looked up.
        if (child.status == "creating" || !child.worktreeName) continue;
        auto valid = co_await git::worktree::is_worktree_valid(repo, *child.worktreeName);
        // A repository that is there but cannot be read now keeps its children.
        if (!valid && valid.error().kind != git::GitError::Kind::not_a_repo) continue;
        // Stale in two cases: the parent's path is no longer a repository, or the repository has
        // no valid worktree of this name.
        if (!valid || !*valid) stale.push_back(child.id);
    }
    if (!stale.empty()) {
        co_await remove_stale(*services.settings, stale);
        (void)co_await git::worktree::prune_worktrees(repo);
    }

    // Read again, since statuses may have changed and children come or gone while git was being
    // asked.
    auto after = co_await services.settings->read();
    auto listed = children_of(*after, parent_id);
    after.unlock();
    co_return listed;
}

// The name is not reserved; create_worktree_project checks it again when it is used.
Task<std::expected<std::string, WorktreeError>> suggest_worktree_name(const WorktreeServices& services,
                                                                      std::string parent_id) {
    auto doc = co_await services.settings->read();
    if (!find_project(*doc, parent_id)) co_return std::unexpected(WorktreeError{404, "Project not found"});
    const auto taken = taken_names(*doc, parent_id);
    doc.unlock();
    auto name = generate_unique_name(taken);
    if (!name) co_return std::unexpected(std::move(name.error()));
    co_return std::move(*name);
}

// Ends the terminals, removes the worktree and its branch, then drops the records. Git failures
// are logged and do not stop the removal, so a project can be deleted even when git cannot remove
// its folder.
Task<std::expected<void, WorktreeError>> remove_worktree_project(const WorktreeServices& services,
                                                                 std::string parent_id, std::string worktree_id,
                                                                 bool force_branch_delete) {
    auto doc = co_await services.settings->read();
    const SettingsProject* parent = find_project(*doc, parent_id);
    if (!parent) co_return std::unexpected(WorktreeError{404, "Parent project not found"});
    // Both ids must fit, so a project of another parent, or one that has no parent, is not removed
    // through this call.
    auto it = std::find_if(doc->projects.begin(), doc->projects.end(),
                           [&](const auto& p) { return p.id == worktree_id && is_child_of(p, parent_id); });
    if (it == doc->projects.end()) co_return std::unexpected(WorktreeError{404, "Worktree not found"});
    const std::string repo = parent->path;
    const std::string folder = it->path;
    const std::optional<std::string> worktree_name = it->worktreeName;
    std::vector<std::string> tabs;
    for (const auto& session : doc->sessions)
        if (session.projectId == worktree_id) tabs.push_back(session.id);
    doc.unlock();

    // Done before the folder goes, so that these terminals are not left working in a removed
    // folder.
    for (const auto& tab : tabs) co_await services.kill_terminal(tab);

    auto logger = logging::get("kestrova::worktrees");
    if (auto removed = co_await git::worktree::remove_worktree(repo, folder); !removed)
        logger->error("Failed to remove worktree at " + folder + ": " + removed.error().display());
    // Comes after the worktree, because git refuses to delete a branch that is checked out in one.
    if (worktree_name) {
        const std::string branch = git::worktree::branch_name(*worktree_name);
        if (auto deleted = co_await git::worktree::delete_branch(repo, branch, force_branch_delete); !deleted)
            logger->error("Failed to delete branch " + branch + ": " + deleted.error().display());
    }

    auto live = co_await services.settings->write();
    // Erased by project id rather than by the tabs collected above, so a session added since then
    // goes too.
    std::erase_if(live->sessions, [&](const auto& session) { return session.projectId == worktree_id; });
    std::erase_if(live->projects, [&](const auto& project) { return project.id == worktree_id; });
    auto copy = live.copy();
    live.unlock();
    // Here a failed save is answered with 500 instead of being logged; the records are already
    // gone from the live settings by then.
    if (auto saved = co_await settings::save_settings_async(std::move(copy)); !saved)
        co_return std::unexpected(WorktreeError{500, "Failed to persist settings"});
    co_return std::expected<void, WorktreeError>{};
}

}  // namespace kestrova::worktrees
