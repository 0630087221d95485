#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "acp/event.hpp"

namespace kestrova::routes::acp {

// The text of one session event on the session socket: a compact JSON object
// with "type" first, the kind's fields under their snake_case keys, and "seq"
// last. Absent only when a carried value cannot be written as JSON (text that
// is not UTF-8); the socket then sends nothing for the event.
std::optional<std::string> event_to_ws_json(const kestrova::acp::AcpEvent& event, std::uint64_t seq);

}  // namespace kestrova::routes::acp
