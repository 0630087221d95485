#pragma once

#include <memory>

#include "http/router.hpp"
#include "routes/git/history_context.hpp"

namespace kestrova::routes::git {

// The history, remote and submodule routes, in three runs of the route table
// so that each lands in its place among the other git routes:
//   log, fetch, pull, push, remotes (GET, POST), remotes/update, remotes/delete, remotes/validate;
void add_git_log_and_remote_routes(http::Router& router, std::shared_ptr<const GitHistoryContext> ctx);
//   log-graph, log-graph/count, authors, commit-detail, commit-files;
void add_git_graph_routes(http::Router& router, std::shared_ptr<const GitHistoryContext> ctx);
//   submodule-init, submodule-update, submodule-deinit, submodule-sync, submodule-diff.
void add_git_submodule_routes(http::Router& router, std::shared_ptr<const GitHistoryContext> ctx);

}  // namespace kestrova::routes::git
