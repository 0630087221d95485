#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "git/write_lock.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "routes/git/log_cache.hpp"
#include "util/awaitable.hpp"

// The history, remote and submodule routes of a project's repository: log,
// commit graph with count and authors, commit detail and files, fetch, pull,
// push, remotes, and the submodule operations with the pointer diff.
namespace kestrova::routes::git {

// What these routes need of the rest of the server.
struct GitHistoryContext {
    // The project's folder as stored in the settings, or the finished 404 "Project not found".
    std::function<Task<std::expected<std::string, http::Response>>(std::string id)> project_dir;
    // The write lock of a repository directory (a submodule has its own).
    std::function<Task<kestrova::git::WriteLocks::Guard>(std::filesystem::path dir)> write_lock;
    std::shared_ptr<log::GitLogCache> cache;
    // How long a stored graph page, count or author list is answered.
    std::chrono::milliseconds cache_lifetime = std::chrono::seconds(60);
    // The limit of each git run that talks to a remote.
    std::chrono::milliseconds remote_limit = std::chrono::seconds(30);
    std::chrono::milliseconds submodule_update_limit = std::chrono::seconds(120);
};

namespace log {
Task<http::Response> get_log(const GitHistoryContext& ctx, http::Request& req);
Task<http::Response> get_log_graph(const GitHistoryContext& ctx, http::Request& req);
Task<http::Response> get_log_graph_count(const GitHistoryContext& ctx, http::Request& req);
Task<http::Response> list_authors(const GitHistoryContext& ctx, http::Request& req);
Task<http::Response> get_commit_detail(const GitHistoryContext& ctx, http::Request& req);
Task<http::Response> get_commit_files(const GitHistoryContext& ctx, http::Request& req);
}  // namespace log

namespace remote {
Task<http::Response> fetch(const GitHistoryContext& ctx, http::Request& req);
Task<http::Response> pull(const GitHistoryContext& ctx, http::Request& req);
Task<http::Response> push(const GitHistoryContext& ctx, http::Request& req);
Task<http::Response> list_remotes(const GitHistoryContext& ctx, http::Request& req);
Task<http::Response> add_remote(const GitHistoryContext& ctx, http::Request& req);
Task<http::Response> update_remote(const GitHistoryContext& ctx, http::Request& req);
Task<http::Response> delete_remote(const GitHistoryContext& ctx, http::Request& req);
Task<http::Response> validate_remote(const GitHistoryContext& ctx, http::Request& req);
}  // namespace remote

namespace submodules {
Task<http::Response> init(const GitHistoryContext& ctx, http::Request& req);
Task<http::Response> update(const GitHistoryContext& ctx, http::Request& req);
Task<http::Response> sync(const GitHistoryContext& ctx, http::Request& req);
Task<http::Response> deinit(const GitHistoryContext& ctx, http::Request& req);
Task<http::Response> submodule_diff(const GitHistoryContext& ctx, http::Request& req);
}  // namespace submodules

}  // namespace kestrova::routes::git
