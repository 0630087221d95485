/*
 * Describes the JSON bodies for creating a tab, ordering tabs and spawning a command-line program,
 * each with a schema that maps keys to members. Creating and ordering take the project from the
 * path, while the spawn body carries its own projectId.
 */
#pragma once

// Bodies of the session-tab routes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "record/schema.hpp"

namespace kestrova::routes::sessions {

// POST /api/projects/{id}/sessions
struct CreateSessionRequest {
    // Starts as auggie here but as claude in the spawn body.
    std::string cliType = "auggie";
    std::optional<std::string> agentId;
    std::optional<std::string> connectionMode;
    // When it is absent the handler makes a random UUID.
    std::optional<std::string> sessionId;
};

// PATCH /api/projects/{id}/tab-order
struct UpdateTabOrderRequest {
    std::vector<std::string> sessionIds;
};

// POST /api/auggie/spawn
struct SpawnAuggieRequest {
    std::string projectId;
    // If a terminal already runs under this id, the spawn answers with it and starts nothing.
    std::optional<std::string> sessionId;
    // Has to pass is_cli_type, or the spawn is refused with 400.
    std::string cliType = "claude";
    bool fork = false;
    // The handler passes cols before rows to the terminal; both have the same type, so the
    // compiler wouldn't notice a swap.
    std::optional<std::uint16_t> rows;
    std::optional<std::uint16_t> cols;
};

}  // namespace kestrova::routes::sessions

namespace kestrova::record {

template <>
struct Schema<routes::sessions::CreateSessionRequest> {
    using R = routes::sessions::CreateSessionRequest;
    static constexpr std::string_view type_name = "CreateSessionRequest";
    static constexpr auto fields = record::fields(
        field("cliType", &R::cliType), field("agentId", &R::agentId, no_default),
        field("connectionMode", &R::connectionMode, no_default), field("sessionId", &R::sessionId, no_default));
};
template <>
struct Schema<routes::sessions::UpdateTabOrderRequest> {
    static constexpr std::string_view type_name = "UpdateTabOrderRequest";
    static constexpr auto fields = record::fields(
        field("sessionIds", &routes::sessions::UpdateTabOrderRequest::sessionIds, required));
};
template <>
struct Schema<routes::sessions::SpawnAuggieRequest> {
    using R = routes::sessions::SpawnAuggieRequest;
    static constexpr std::string_view type_name = "SpawnAuggieRequest";
    static constexpr auto fields = record::fields(
        field("projectId", &R::projectId, required), field("sessionId", &R::sessionId, no_default),
        field("cliType", &R::cliType), field("fork", &R::fork), field("rows", &R::rows, no_default),
        field("cols", &R::cols, no_default));
};

}  // namespace kestrova::record
