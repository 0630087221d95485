/*
 * Holds the body and the answer of the trigger route, and ties these two and two runtime records
 * to field names through Schema specializations. Each table pairs an outward name with a member
 * pointer, so renaming a member does not rename the field, while changing a string here does.
 */
#pragma once

#include <string>

#include "claws/runtime.hpp"
#include "record/schema.hpp"

namespace kestrova::claws {

// Body of POST /api/claws/{id}/trigger.
struct TriggerRequest {
    std::string payload;
};

// The answer of the trigger route.
struct TriggerResult {
    std::string requestId;
    bool success = false;
    std::string response;
    std::uint64_t durationMs = 0;
    std::string source;
};

}  // namespace kestrova::claws

namespace kestrova::record {

template <>
struct Schema<claws::ClawStatus> {
    using S = claws::ClawStatus;
    static constexpr std::string_view type_name = "ClawStatus";
    // Lists all eight members of ClawStatus by hand; a member added to the struct stays out of the
    // record until it gets an entry here.
    static constexpr auto fields = record::fields(
        field("definitionId", &S::definitionId), field("connectionId", &S::connectionId), field("status", &S::status),
        field("bootSkillLoaded", &S::bootSkillLoaded), field("queueLength", &S::queueLength),
        field("lastActivity", &S::lastActivity), field("errorCount", &S::errorCount),
        field("pendingPermissions", &S::pendingPermissions));
};

template <>
struct Schema<claws::TriggerRequest> {
    using T = claws::TriggerRequest;
    static constexpr std::string_view type_name = "TriggerRequest";
    // The only field marked required in these tables.
    static constexpr auto fields = record::fields(field("payload", &T::payload, required));
};

template <>
struct Schema<claws::TriggerResult> {
    using T = claws::TriggerResult;
    static constexpr std::string_view type_name = "TriggerResult";
    static constexpr auto fields = record::fields(field("requestId", &T::requestId), field("success", &T::success),
                                                  field("response", &T::response), field("durationMs", &T::durationMs),
                                                  field("source", &T::source));
};

template <>
struct Schema<claws::QueuedRequest> {
    using Q = claws::QueuedRequest;
    static constexpr std::string_view type_name = "QueuedRequest";
    // The one table where a name differs from its member: created_at goes out as createdAt.
    static constexpr auto fields = record::fields(field("id", &Q::id), field("source", &Q::source),
                                                  field("payload", &Q::payload), field("createdAt", &Q::created_at));
};

}  // namespace kestrova::record
