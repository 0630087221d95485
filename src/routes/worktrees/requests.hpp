/*
 * Describes the JSON body of a worktree creation and the schema that ties its keys to the struct's
 * members.
 */
#pragma once

// Bodies of the worktree routes.

#include <optional>
#include <string>

#include "record/schema.hpp"

namespace kestrova::routes::worktrees {

// POST /api/projects/{id}/worktrees
struct CreateWorktreeBody {
    // An absent value stays empty through create_worktree, which moves the three members into the
    // service's request without checking how they combine.
    std::optional<std::string> name;
    std::optional<std::string> startPoint;
    std::optional<std::string> existingBranch;
};

}  // namespace kestrova::routes::worktrees

namespace kestrova::record {

template <>
struct Schema<routes::worktrees::CreateWorktreeBody> {
    using R = routes::worktrees::CreateWorktreeBody;
    static constexpr std::string_view type_name = "CreateWorktreeBody";
    static constexpr auto fields = record::fields(field("name", &R::name, no_default),
                                                  field("startPoint", &R::startPoint, no_default),
                                                  field("existingBranch", &R::existingBranch, no_default));
};

}  // namespace kestrova::record
