#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "git/branch_refs.hpp"
#include "git/error.hpp"
#include "util/awaitable.hpp"

// The branches and tags of a repository, read with the installed git.
namespace kestrova::git {

// Local and remote-tracking branches, most recent tip first; tracked local
// branches carry their ahead/behind counts. Empty outside a repository.
Task<std::expected<std::vector<BranchEntry>, GitError>> list_branches(std::filesystem::path dir);

// Tag names, most recently created first. Empty without a ".git" entry.
Task<std::expected<std::vector<std::string>, GitError>> list_tags(std::filesystem::path dir);

// The non-blank lines of `git tag` output, trimmed.
std::vector<std::string> parse_tag_names(std::string_view output);

}  // namespace kestrova::git
