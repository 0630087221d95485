/*
 * Wraps a handler so that, while debug logging is on, each request is timed and written as one
 * line once its answer is ready.
 */
#include "app/request_log.hpp"

#include <chrono>
#include <memory>

#include "util/logger.hpp"

namespace kestrova::app {

namespace {

using Clock = std::chrono::steady_clock;

Task<http::Response> logged(std::shared_ptr<const http::Handler> inner, std::shared_ptr<spdlog::logger> log,
                            http::Request& req) {
    const Clock::time_point started = Clock::now();
    // Copied before the inner handler runs, which gets the request by non-const reference and
    // could change it.
    std::string line = req.method + " " + req.path;
    auto answer = co_await (*inner)(req);
    const std::chrono::duration<double, std::milli> took = Clock::now() - started;
    log->debug("{} {} {:.1f}ms", line, answer.status, took.count());
    co_return answer;
}

}  // namespace

http::Handler with_request_log(http::Handler inner) {
    auto shared = std::make_shared<const http::Handler>(std::move(inner));
    auto log = logging::get("kestrova::http");
    return [shared, log](http::Request& req) -> Task<http::Response> {
        // Asked per request; with debug off, no timing coroutine is added.
        if (!log->should_log(spdlog::level::debug)) return (*shared)(req);
        return logged(shared, log, req);
    };
}

}  // namespace kestrova::app
