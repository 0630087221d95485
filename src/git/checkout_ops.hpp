#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/awaitable.hpp"
#include "util/status_error.hpp"

// Switching the working tree to another branch. The caller holds the write
// lock and has refused values that git would read as options.
namespace kestrova::git {

using CheckoutError = util::StatusError;

inline constexpr std::string_view checkout_stash_message = "kestrova-smart-checkout";

// Switches to `branch`, or with `create` makes it (from `start_point` when
// given and not empty) after checking its name and that it does not exist.
// The name rules refuse a leading "-"; a start point with one is refused.
Task<std::expected<void, CheckoutError>> checkout(std::filesystem::path dir, std::string branch, bool create,
                                                  std::optional<std::string> start_point);

// "checkout --force": local changes that block the switch are thrown away.
Task<std::expected<void, CheckoutError>> force_checkout(std::filesystem::path dir, std::string branch);

// Stashes tracked changes, switches, and applies them again. Answers whether
// that last step failed (the changes then stay in the stash). When the switch
// fails the changes are put back on the current branch; if even that fails
// the stash entry is named in the log.
Task<std::expected<bool, CheckoutError>> stash_checkout(std::filesystem::path dir, std::string branch);

}  // namespace kestrova::git
