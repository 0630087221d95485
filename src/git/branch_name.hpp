#pragma once

#include <optional>
#include <string_view>

namespace kestrova::git {

// The first rule that a new branch name breaks, as its error text; nothing
// when the name is acceptable.
std::optional<std::string_view> validate_branch_name(std::string_view name);

}  // namespace kestrova::git
