#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "git/child.hpp"
#include "git/runner.hpp"

// Keeps the commands that a repository's own configuration names out of the
// git runs the server starts: a repository that arrives as an archive or on a
// shared drive must not run code when its panel opens. The user's own (global
// and system) configuration, and the hooks of commits, merges and rebases,
// stay in force.
namespace kestrova::git {

// The argument vector of a run: "git", settings that turn the file-system
// monitor and the signature checks of logs off (and quote no path), then
// `args`, in which a diff, log or show gets no external diff and no text
// conversion and a blame no text conversion.
Args command_line(const Args& args);

// Runs in which git may pass work-tree files through a filter driver's clean
// command: status, diff and blame.
bool reads_work_tree(const Args& args);

// Blocking. False when the repository at `dir` is an ordinary ".git" folder
// whose own config files neither mention a filter nor include other files, so
// that they cannot name a filter driver; true whenever that cannot be told.
bool may_name_filter_drivers(const std::filesystem::path& dir);

// The git arguments that list the configured filter keys with their scopes.
Args filter_listing_args();

// Variables that turn off every filter driver which the listing shows defined
// by the repository's own configuration (its local and worktree files and
// what they include): no clean, smudge or process command, not required.
// Added after the configuration variables the server's environment may hold.
ChildEnv filter_drivers_off(std::string_view listing);

}  // namespace kestrova::git
