#include "routes/design/design_routes.hpp"

#include <nlohmann/json.hpp>

namespace kestrova::routes::design {
namespace {

http::Response answer(const design_process::DesignStatus& status) { return http::json_text(200, status_json(status)); }

}  // namespace

std::string status_json(const design_process::DesignStatus& status) {
    nlohmann::ordered_json json;
    json["state"] = design_process::state_word(status.state);
    if (status.iframe_url) json["iframeUrl"] = *status.iframe_url;
    if (status.error) json["error"] = *status.error;
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Task<http::Response> start_design_server(const DesignContext& ctx, http::Request&) {
    design_process::DesignStatus status = co_await ctx.design->start();
    co_return answer(status);
}

Task<http::Response> design_status(const DesignContext& ctx, http::Request&) {
    design_process::DesignStatus status = co_await ctx.design->status();
    co_return answer(status);
}

Task<http::Response> stop_design_server(const DesignContext& ctx, http::Request&) {
    design_process::DesignStatus status = co_await ctx.design->stop();
    co_return answer(status);
}

}  // namespace kestrova::routes::design
