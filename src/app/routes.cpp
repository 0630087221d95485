#include "app/routes.hpp"

#include "app/app_state.hpp"
#include "auth/access_check.hpp"
#include "auth/request_origin.hpp"
#include "files/git_status_source.hpp"
#include "routes/files/register.hpp"
#include "routes/git/watch.hpp"
#include "routes/health.hpp"

namespace kestrova::app {

namespace {

using http::Request;
using http::Response;

http::Router public_routes(const std::shared_ptr<AppState>& state) {
    http::Router r;
    r.route("/health").get([state](Request&) -> Task<Response> { co_return routes::health::health(*state); });
    return r;
}

// The files routes' view of the server. Until the settings store is part of
// AppState no project can be found.
std::shared_ptr<const routes::files::FilesContext> files_context(const std::shared_ptr<AppState>& state) {
    auto ctx = std::make_shared<routes::files::FilesContext>();
    ctx->project_dir = [](std::string) -> Task<std::expected<std::string, Response>> {
        co_return std::unexpected(http::error(404, "Project not found"));
    };
    ctx->git_letters = [cache = state->git_status_cache](std::string project, std::optional<std::string> path) {
        return files::cached_git_letters(*cache, std::move(project), std::move(path));
    };
    ctx->scratch_dir = std::filesystem::temp_directory_path();
    return ctx;
}

http::Router protected_routes(const std::shared_ptr<AppState>& state) {
    http::Router r;
    routes::files::add_files_routes(r, files_context(state));
    r.route("/api/projects/{id}/git/watch").get([state](Request& req) {
        return routes::git::watch::watch_git(*state, req);
    });
    return r;
}

}  // namespace

std::expected<http::Handler, std::vector<std::string>> build_application(std::shared_ptr<AppState> state,
                                                                          http::Handler web_client) {
    http::Router app = public_routes(state);
    http::Router guarded = protected_routes(state);
    guarded.layer_routes(auth::require_session(state));
    app.merge(std::move(guarded));
    app.fallback(std::move(web_client));
    if (!app.errors().empty()) return std::unexpected(app.errors());
    return http::cors(auth::cross_site_guard(std::move(app).handler()));
}

}  // namespace kestrova::app
