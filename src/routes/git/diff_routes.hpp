#pragma once

#include <expected>
#include <vector>

#include "git/commit_entry.hpp"
#include "git/numstat.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "routes/git/git_context.hpp"
#include "util/awaitable.hpp"

// Diffs of one file against the index or HEAD, comparisons between refs or a
// ref and the working tree. All read only.
namespace kestrova::routes::git::diff {

Task<http::Response> get_diff(const GitContext& ctx, http::Request& req);
Task<http::Response> get_diff_content(const GitContext& ctx, http::Request& req);
Task<http::Response> get_head_content(const GitContext& ctx, http::Request& req);
Task<http::Response> compare_file_diff(const GitContext& ctx, http::Request& req);
Task<http::Response> compare_file_content(const GitContext& ctx, http::Request& req);
Task<http::Response> diff_branch_files(const GitContext& ctx, http::Request& req);
Task<http::Response> diff_branch_file(const GitContext& ctx, http::Request& req);
Task<http::Response> compare_log(const GitContext& ctx, http::Request& req);
Task<http::Response> compare_diff(const GitContext& ctx, http::Request& req);

// A list of files as [{"path","status"}], or the error answer unchanged.
http::Response file_list_response(std::expected<std::vector<kestrova::git::NameStatusEntry>, http::Response> result);

}  // namespace kestrova::routes::git::diff
