#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/status_error.hpp"

// Names of worktrees: the rules a requested name must pass, names derived from
// a branch, and generated two-word names.
namespace kestrova::worktrees {

// A failure of the worktree operations as their routes answer it.
using WorktreeError = util::StatusError;

inline constexpr std::size_t max_name_chars = 50;

// The first rule the (already trimmed) name breaks, as its message.
std::optional<std::string> name_rule_violation(std::string_view name);

// "origin/feature/login" gives "feature-login": a leading "origin/" goes, "/" becomes "-".
std::string name_from_branch(std::string_view branch);

// A derived name is used only when it is one safe path component that is not taken.
bool usable_derived_name(std::string_view name, const std::vector<std::string>& taken);

// An "adjective-noun" name that is not in `taken`; after 26 taken candidates
// a 500 "Failed to generate unique worktree name after 26 attempts".
std::expected<std::string, WorktreeError> generate_unique_name(const std::vector<std::string>& taken);

}  // namespace kestrova::worktrees
