#include "routes/commit_message/register.hpp"

namespace kestrova::routes::commit_message {

namespace {

using Route = Task<http::Response> (*)(const CommitMessageContext&, http::Request&);

auto binder(std::shared_ptr<const CommitMessageContext> ctx) {
    return [ctx](Route route) { return [ctx, route](http::Request& req) { return route(*ctx, req); }; };
}

}  // namespace

void add_commit_message_settings_routes(http::Router& r, std::shared_ptr<const CommitMessageContext> ctx) {
    auto bind = binder(std::move(ctx));
    r.route("/api/settings/commit-message-readiness").get(bind(readiness));
    r.route("/api/settings/commit-message-api-key").put(bind(put_api_key)).del(bind(delete_api_key));
}

void add_commit_message_generate_route(http::Router& r, std::shared_ptr<const CommitMessageContext> ctx) {
    auto bind = binder(std::move(ctx));
    r.route("/api/projects/{id}/git/commit-message/generate").get(bind(generate));
}

}  // namespace kestrova::routes::commit_message
