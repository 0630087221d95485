/*
 * Serves the health check directly and the terminal diagnostics through the blocking pool, since
 * collecting them makes blocking system calls.
 */
#include "routes/health/health.hpp"

#include <exception>

#include "record/api.hpp"
#include "routes/health/answers.hpp"
#include "routes/health/diagnostics.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::routes::health {

http::Response health(const HealthContext& ctx) {
    Health answer;
    answer.bootId = ctx.boot_id;
    return http::json_text(200, record::to_json_text(answer));
}

Task<http::Response> terminal_diagnostics() {
    // The lambda is noexcept, so an exception leaving it would end the process; standard
    // exceptions therefore become a failure record, still answered with 200.
    auto diagnostics = co_await util::run_blocking([]() noexcept {
        try {
            return collect_diagnostics();
        } catch (const std::exception& e) {
            return failed_diagnostics(e.what());
        }
    });
    co_return http::json_text(200, diagnostics_json(diagnostics));
}

}  // namespace kestrova::routes::health
