#pragma once

#include <memory>

#include "design_process/design_process.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "util/awaitable.hpp"

// The design tool's routes: start, status and stop, each answering the tool's
// status with 200.
namespace kestrova::routes::design {

struct DesignContext {
    std::shared_ptr<design_process::DesignProcess> design;
};

// {"state": ..., "iframeUrl": ..., "error": ...}, the last two only when set.
std::string status_json(const design_process::DesignStatus& status);

Task<http::Response> start_design_server(const DesignContext& ctx, http::Request& req);
Task<http::Response> design_status(const DesignContext& ctx, http::Request& req);
Task<http::Response> stop_design_server(const DesignContext& ctx, http::Request& req);

}  // namespace kestrova::routes::design
