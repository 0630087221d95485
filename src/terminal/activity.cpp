#include "terminal/activity.hpp"

#include <chrono>

namespace kestrova::terminal {

std::string_view activity_kind_name(ActivityKind kind) {
    switch (kind) {
    case ActivityKind::Read: return "read";
    case ActivityKind::Edit: return "edit";
    case ActivityKind::Run: return "run";
    case ActivityKind::Think: return "think";
    case ActivityKind::Response: return "response";
    case ActivityKind::ToolResult: return "toolResult";
    }
    return "read";
}

std::uint64_t unix_millis_now() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

}  // namespace kestrova::terminal
