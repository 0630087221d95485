/*
 * Builds the routing table of the git API by tying each path and HTTP method to a handler from the
 * sibling namespaces. The handlers share one `GitContext`, which is bound to them here, so the
 * router only has to pass the request. Routes that take a JSON body are POST, and those that only
 * report are GET with their arguments in the query. The watch stream is added by a function of its
 * own, so a caller can register it separately from the rest.
 */
#include "routes/git/register.hpp"

#include "routes/git/blame_routes.hpp"
#include "routes/git/branch_routes.hpp"
#include "routes/git/checkout_routes.hpp"
#include "routes/git/cherry_pick_routes.hpp"
#include "routes/git/conflicts_routes.hpp"
#include "routes/git/diff_routes.hpp"
#include "routes/git/gitignore_routes.hpp"
#include "routes/git/history_routes.hpp"
#include "routes/git/merge_routes.hpp"
#include "routes/git/rebase_routes.hpp"
#include "routes/git/remote_routes.hpp"
#include "routes/git/revert_routes.hpp"
#include "routes/git/status_routes.hpp"
#include "routes/git/submodule_routes.hpp"
#include "routes/git/watch.hpp"
#include "routes/with_context.hpp"

namespace kestrova::routes::git {

void add_git_routes(http::Router& r, std::shared_ptr<const GitContext> ctx) {
    // Called with the context alone, `with_context` gives a binder that is reused for each route
    // below.
    const auto bind = with_context(ctx);
    // `{id}` is the name that project.cpp looks up with `req.param("id")`, so the two must stay
    // the same. The prefix ends in a slash, hence "log" becomes "/api/projects/{id}/git/log" and
    // the suffixes start without one.
    const std::string p = "/api/projects/{id}/git/";
    r.route(p + "status").get(bind(status::get_status));
    r.route(p + "submodules").get(bind(status::list_submodules));
    r.route(p + "stage").post(bind(status::stage));
    r.route(p + "unstage").post(bind(status::unstage));
    r.route(p + "discard").post(bind(status::discard));
    r.route(p + "commit").post(bind(status::commit));
    r.route(p + "diff").get(bind(diff::get_diff));
    r.route(p + "diff-content").get(bind(diff::get_diff_content));
    r.route(p + "head-content").get(bind(diff::get_head_content));
    r.route(p + "log").get(bind(log::get_log));
    r.route(p + "fetch").post(bind(remote::fetch));
    r.route(p + "pull").post(bind(remote::pull));
    r.route(p + "push").post(bind(remote::push));
    // One path with two methods: GET lists the remotes and POST adds one, so both are chained on
    // the same route.
    r.route(p + "remotes").get(bind(remote::list_remotes)).post(bind(remote::add_remote));
    r.route(p + "remotes/update").post(bind(remote::update_remote));
    r.route(p + "remotes/delete").post(bind(remote::delete_remote));
    // POST because the URL to check arrives in a JSON body.
    r.route(p + "remotes/validate").post(bind(remote::validate_remote));
    r.route(p + "conflict").get(bind(diff::get_conflict));
    r.route(p + "resolve").post(bind(diff::resolve_conflict));
    r.route(p + "abort-merge").post(bind(diff::abort_merge));
    r.route(p + "rebase").post(bind(branches::rebase));
    // GET, since `upstream` and `submodule` come from the query and the rebase itself is not
    // started.
    r.route(p + "rebase-entries").get(bind(branches::rebase_entries));
    r.route(p + "interactive-rebase").post(bind(branches::interactive_rebase));
    // This route and "skip-rebase" end in the same helper of rebase_routes.cpp with a different
    // flag.
    r.route(p + "continue-rebase").post(bind(branches::continue_rebase));
    r.route(p + "abort-rebase").post(bind(branches::abort_rebase));
    r.route(p + "skip-rebase").post(bind(branches::skip_rebase));
    r.route(p + "merge-branch").post(bind(branches::merge_branch));
    r.route(p + "rename-branch").post(bind(branches::rename_branch));
    r.route(p + "set-upstream").post(bind(branches::set_upstream));
    r.route(p + "delete-remote-branch").post(bind(branches::delete_remote_branch));
    r.route(p + "compare-log").get(bind(diff::compare_log));
    r.route(p + "compare-diff").get(bind(diff::compare_diff));
    r.route(p + "compare-file-diff").get(bind(diff::compare_file_diff));
    r.route(p + "compare-file-content").get(bind(diff::compare_file_content));
    r.route(p + "diff-branch-files").get(bind(diff::diff_branch_files));
    r.route(p + "diff-branch-file").get(bind(diff::diff_branch_file));
    r.route(p + "log-graph").get(bind(log::get_log_graph));
    // A path of its own below "log-graph", with a separate handler.
    r.route(p + "log-graph/count").get(bind(log::get_log_graph_count));
    r.route(p + "authors").get(bind(log::list_authors));
    r.route(p + "commit-detail").get(bind(log::get_commit_detail));
    r.route(p + "commit-files").get(bind(log::get_commit_files));
    r.route(p + "cherry-pick").post(bind(branches::cherry_pick));
    r.route(p + "abort-cherry-pick").post(bind(branches::abort_cherry_pick));
    r.route(p + "revert").post(bind(branches::revert));
    r.route(p + "abort-revert").post(bind(branches::abort_revert));
    r.route(p + "reset").post(bind(branches::reset));
    r.route(p + "stash-checkout").post(bind(branches::stash_checkout));
    r.route(p + "force-checkout").post(bind(branches::force_checkout));
    r.route(p + "branches").get(bind(branches::list_branches));
    r.route(p + "tags").get(bind(branches::list_tags));
    r.route(p + "checkout").post(bind(branches::checkout));
    r.route(p + "delete-branch").post(bind(branches::delete_branch));
    r.route(p + "submodule-init").post(bind(submodules::init));
    r.route(p + "submodule-update").post(bind(submodules::update));
    r.route(p + "submodule-deinit").post(bind(submodules::deinit));
    r.route(p + "submodule-sync").post(bind(submodules::sync));
    r.route(p + "submodule-diff").get(bind(submodules::submodule_diff));
    r.route(p + "gitignore").post(bind(gitignore::add_pattern));
    r.route(p + "is-tracked").get(bind(gitignore::is_tracked));
    r.route(p + "blame").get(bind(blame::get_blame));
}

// Here `with_context` receives the handler directly, as there is just one to bind.
void add_git_watch_routes(http::Router& r, std::shared_ptr<const GitContext> ctx) {
    r.route("/api/projects/{id}/git/watch").get(with_context(ctx, watch::watch_git));
}

}  // namespace kestrova::routes::git
