/*
 * Binds the handlers to their paths and HTTP methods in three groups, each sharing one context.
 */
#include "routes/git/history_register.hpp"

namespace kestrova::routes::git {

namespace {

using Route = Task<http::Response> (*)(const GitHistoryContext&, http::Request&);

// Works in two steps: the outer lambda holds the context, and calling it with a route gives the
// handler to register. Each handler copies the shared pointer, so the context lives as long as a
// handler does. The route receives a plain reference to it, so the handler must outlast the task
// it returns.
auto binder(std::shared_ptr<const GitHistoryContext> ctx) {
    return [ctx](Route route) { return [ctx, route](http::Request& req) { return route(*ctx, req); }; };
}

// Being a std::string, it can be joined to the literals with +. It is built during static
// initialisation, so the functions below must not run before that.
const std::string prefix = "/api/projects/{id}/git/";

}  // namespace

void add_git_log_and_remote_routes(http::Router& r, std::shared_ptr<const GitHistoryContext> ctx) {
    auto bind = binder(std::move(ctx));
    r.route(prefix + "log").get(bind(log::get_log));
    r.route(prefix + "fetch").post(bind(remote::fetch));
    r.route(prefix + "pull").post(bind(remote::pull));
    r.route(prefix + "push").post(bind(remote::push));
    // One path with two methods: GET lists and POST adds.
    r.route(prefix + "remotes").get(bind(remote::list_remotes)).post(bind(remote::add_remote));
    r.route(prefix + "remotes/update").post(bind(remote::update_remote));
    r.route(prefix + "remotes/delete").post(bind(remote::delete_remote));
    r.route(prefix + "remotes/validate").post(bind(remote::validate_remote));
}

void add_git_graph_routes(http::Router& r, std::shared_ptr<const GitHistoryContext> ctx) {
    auto bind = binder(std::move(ctx));
    r.route(prefix + "log-graph").get(bind(log::get_log_graph));
    r.route(prefix + "log-graph/count").get(bind(log::get_log_graph_count));
    r.route(prefix + "authors").get(bind(log::list_authors));
    r.route(prefix + "commit-detail").get(bind(log::get_commit_detail));
    r.route(prefix + "commit-files").get(bind(log::get_commit_files));
}

void add_git_submodule_routes(http::Router& r, std::shared_ptr<const GitHistoryContext> ctx) {
    auto bind = binder(std::move(ctx));
    r.route(prefix + "submodule-init").post(bind(submodules::init));
    r.route(prefix + "submodule-update").post(bind(submodules::update));
    r.route(prefix + "submodule-deinit").post(bind(submodules::deinit));
    r.route(prefix + "submodule-sync").post(bind(submodules::sync));
    r.route(prefix + "submodule-diff").get(bind(submodules::submodule_diff));
}

}  // namespace kestrova::routes::git
