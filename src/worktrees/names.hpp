#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Names of worktrees: the rules a requested name must pass, names derived from
// a branch, and generated two-word names.
namespace kestrova::worktrees {

inline constexpr std::size_t max_name_chars = 50;

// The first rule the (already trimmed) name breaks, as its message.
std::optional<std::string> name_rule_violation(std::string_view name);

// "origin/feature/login" gives "feature-login": a leading "origin/" goes, "/" becomes "-".
std::string name_from_branch(std::string_view branch);

// A derived name is used only when it is one safe path component that is not taken.
bool usable_derived_name(std::string_view name, const std::vector<std::string>& taken);

// An "adjective-noun" name that is not in `taken`; after 26 taken candidates
// the error "Failed to generate unique worktree name after 26 attempts".
std::expected<std::string, std::string> generate_unique_name(const std::vector<std::string>& taken);

}  // namespace kestrova::worktrees
