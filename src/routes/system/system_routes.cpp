/*
 * Serves the machine figures, the process list and the kill request through the context's sampler.
 * Each handler moves one sampler call into a pool job, awaits it and turns the result into JSON or
 * a bare status.
 */
#include "routes/system/system_routes.hpp"

#include "http/json_body.hpp"
#include "metrics/answers.hpp"
#include "metrics/sampler.hpp"
#include "platform/nvml.hpp"
#include "record/api.hpp"
#include "routes/system/requests.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::routes::system {

Task<http::Response> metrics(const SystemContext& ctx, http::Request&) {
    // Captures copies of both shared pointers, so the sampler and the GPU library stay alive while
    // the job runs; gpu.get() passes null when there is no GPU library.
    auto sample = [sampler = ctx.sampler, gpu = ctx.gpu]() noexcept { return sampler->sample_metrics(gpu.get()); };
    auto figures = co_await util::run_blocking(std::move(sample));
    co_return http::json_text(200, record::to_json_text(figures));
}

Task<http::Response> processes(const SystemContext& ctx, http::Request&) {
    auto sample = [sampler = ctx.sampler, gpu = ctx.gpu]() noexcept { return sampler->sample_processes(gpu.get()); };
    auto list = co_await util::run_blocking(std::move(sample));
    co_return http::json_text(200, record::to_json_text(list));
}

Task<http::Response> kill_process(const SystemContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<KillProcessRequest>(req);
    if (!body) co_return std::move(body.error());
    auto end = [sampler = ctx.sampler, pid = body->pid]() noexcept { return sampler->kill_process(pid); };
    auto outcome = co_await util::run_blocking(std::move(end));
    switch (outcome) {
    case metrics::KillOutcome::ended: co_return http::empty(204);
    case metrics::KillOutcome::not_listed: co_return http::empty(404);
    // Leaves the switch for the 403 below, so an outcome without its own case would also get 403.
    case metrics::KillOutcome::refused: break;
    }
    co_return http::empty(403);
}

}  // namespace kestrova::routes::system
