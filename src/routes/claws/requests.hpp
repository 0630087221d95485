#pragma once

// Bodies of the claw operation and Telegram routes (the claw create and
// update bodies are in settings/claw.hpp).

#include <optional>
#include <string>
#include <vector>

#include "record/schema.hpp"

namespace kestrova::settings {

// POST /api/claws/{id}/trigger
struct TriggerRequest {
    std::string payload;
};

// POST /api/claws/operations/bulk; `action` is "start", "stop", "restart" or "trigger".
struct BulkActionRequest {
    std::vector<std::string> clawIds;
    std::string action;
    std::optional<std::string> payload;
};

}  // namespace kestrova::settings

namespace kestrova::record {

template <>
struct Schema<settings::TriggerRequest> {
    static constexpr std::string_view type_name = "TriggerRequest";
    static constexpr auto fields = record::fields(field("payload", &settings::TriggerRequest::payload, required));
};
template <>
struct Schema<settings::BulkActionRequest> {
    using R = settings::BulkActionRequest;
    static constexpr std::string_view type_name = "BulkActionRequest";
    static constexpr auto fields = record::fields(field("clawIds", &R::clawIds, required),
                                                  field("action", &R::action, required),
                                                  field("payload", &R::payload, no_default));
};

}  // namespace kestrova::record
