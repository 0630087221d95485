#pragma once

#include <expected>
#include <vector>

#include "git/commit_entry.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "routes/git/git_context.hpp"
#include "util/awaitable.hpp"

// The log, graph, count, author and commit routes of a repository's history.
namespace kestrova::routes::git::log {

Task<http::Response> get_log(const GitContext& ctx, http::Request& req);
Task<http::Response> get_log_graph(const GitContext& ctx, http::Request& req);
Task<http::Response> get_log_graph_count(const GitContext& ctx, http::Request& req);
Task<http::Response> list_authors(const GitContext& ctx, http::Request& req);
Task<http::Response> get_commit_detail(const GitContext& ctx, http::Request& req);
Task<http::Response> get_commit_files(const GitContext& ctx, http::Request& req);

// A list of commits as a JSON array (texts that are not UTF-8 show
// replacement characters), or the error answer unchanged.
http::Response commit_list_response(std::expected<std::vector<kestrova::git::CommitEntry>, http::Response> result);

}  // namespace kestrova::routes::git::log
