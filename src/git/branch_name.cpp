/*
 * Checks a proposed branch name against a list of rules in a fixed order and returns the first one
 * broken, so "-a..b" is reported for its start and not for the dots.
 */
#include "git/branch_name.hpp"

#include <algorithm>

namespace kestrova::git {

std::optional<std::string_view> validate_branch_name(std::string_view name) {
    if (name.empty()) return "Branch name cannot be empty";
    if (name.starts_with('-') || name.starts_with('.')) return "Branch name cannot start with '-' or '.'";
    if (name.ends_with('.') || name.ends_with('/') || name.ends_with(".lock"))
        return "Branch name cannot end with '.', '/', or '.lock'";
    if (name.find("..") != std::string_view::npos) return "Branch name cannot contain '..'";
    if (name.find_first_of(" ~^:\\[") != std::string_view::npos) return "Branch name contains invalid characters";
    // The cast matters where char is signed: bytes of non-ASCII UTF-8 would be negative there,
    // fall below 32 and be refused.
    if (std::ranges::any_of(name, [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; }))
        return "Branch name cannot contain control characters";
    if (name.find("@{") != std::string_view::npos) return "Branch name cannot contain '@{'";
    return std::nullopt;
}

}  // namespace kestrova::git
