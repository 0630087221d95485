#pragma once

// Answers of the worktree routes other than projects.

#include <string>

#include "record/schema.hpp"

namespace kestrova::routes::worktrees {

struct SuggestedName {
    std::string name;
};

}  // namespace kestrova::routes::worktrees

namespace kestrova::record {

template <>
struct Schema<routes::worktrees::SuggestedName> {
    static constexpr std::string_view type_name = "SuggestedName";
    static constexpr auto fields = record::fields(field("name", &routes::worktrees::SuggestedName::name));
};

}  // namespace kestrova::record
