/*
 * Defines the JSON bodies the goal routes accept, each as a plain struct paired with a schema that
 * maps its keys to members. The handlers parse into the structs and move the values on to the goal
 * manager.
 */
#pragma once

// Bodies of the goal routes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "record/schema.hpp"

namespace kestrova::routes::goals {

// POST /api/sessions/{targetId}/goal/start
struct StartGoalRequest {
    std::string composerText;
    // Takes precedence over successCriteria when it has entries; an empty list is treated like an
    // absent one.
    std::optional<std::vector<std::string>> successCriteriaList;
    std::optional<std::string> successCriteria;
    std::string agentId;
    // The zero is only the member's initial value, as the schema marks the key as required.
    std::uint32_t maxIterations = 0;
    std::optional<std::string> promptTemplateId;
    // Used by start_goal, together with the session id, to find the folder the goal works in.
    std::optional<std::string> projectId;
};

// POST /api/sessions/{targetId}/goal/criteria
struct AppendCriteriaRequest {
    std::vector<std::string> criteria;
};

}  // namespace kestrova::routes::goals

namespace kestrova::record {

template <>
struct Schema<routes::goals::StartGoalRequest> {
    using R = routes::goals::StartGoalRequest;
    static constexpr std::string_view type_name = "StartGoalRequest";
    static constexpr auto fields = record::fields(
        field("composerText", &R::composerText, required),
        field("successCriteriaList", &R::successCriteriaList, no_default),
        field("successCriteria", &R::successCriteria, no_default), field("agentId", &R::agentId, required),
        field("maxIterations", &R::maxIterations, required),
        field("promptTemplateId", &R::promptTemplateId, no_default), field("projectId", &R::projectId, no_default));
};
template <>
struct Schema<routes::goals::AppendCriteriaRequest> {
    static constexpr std::string_view type_name = "AppendCriteriaRequest";
    static constexpr auto fields = record::fields(
        field("criteria", &routes::goals::AppendCriteriaRequest::criteria, required));
};

}  // namespace kestrova::record
