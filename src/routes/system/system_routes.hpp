#pragma once

#include <memory>

#include "http/request.hpp"
#include "http/response.hpp"
#include "util/awaitable.hpp"

namespace kestrova::platform {
class Nvml;
}
namespace kestrova::metrics {
class SystemSampler;
}

// The machine's figures, its processes and the process kill. Each handler
// runs its sampling as one blocking-pool job.
namespace kestrova::routes::system {

struct SystemContext {
    std::shared_ptr<metrics::SystemSampler> sampler;
    // The GPU library; null when the machine has none.
    std::shared_ptr<const platform::Nvml> gpu;
};

Task<http::Response> metrics(const SystemContext& ctx, http::Request& req);
Task<http::Response> processes(const SystemContext& ctx, http::Request& req);
// 204 when the process was ended, 404 when the last listing did not show it,
// 403 when it may not be ended; no body in each case.
Task<http::Response> kill_process(const SystemContext& ctx, http::Request& req);

}  // namespace kestrova::routes::system
