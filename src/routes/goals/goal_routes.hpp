#pragma once

#include <functional>
#include <memory>

#include "http/request.hpp"
#include "http/response.hpp"
#include "util/awaitable.hpp"

namespace kestrova::settings {
class SettingsHandle;
}
namespace kestrova::goals {
class GoalManager;
}

// The goal routes of an agent session. Failures answer the status with the
// message as a plain-text body.
namespace kestrova::routes::goals {

struct GoalsContext {
    std::shared_ptr<settings::SettingsHandle> settings;
    // The process's goal manager (built at start-up, after the route table may be).
    std::function<std::shared_ptr<kestrova::goals::GoalManager>()> manager;
};

Task<http::Response> start_goal(const GoalsContext& ctx, http::Request& req);
Task<http::Response> get_goal(const GoalsContext& ctx, http::Request& req);
Task<http::Response> stop_goal(const GoalsContext& ctx, http::Request& req);
Task<http::Response> dismiss_goal(const GoalsContext& ctx, http::Request& req);
Task<http::Response> append_criteria(const GoalsContext& ctx, http::Request& req);

}  // namespace kestrova::routes::goals
