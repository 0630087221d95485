#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrova::git {

// One submodule section of a `.gitmodules` file.
struct GitmoduleEntry {
    std::string name;
    std::string path;
    std::string url;  // empty when the section has none

    bool operator==(const GitmoduleEntry&) const = default;
};

// A submodule path that could name something outside the repository: it holds
// ".." anywhere, starts with a separator or with a drive letter and colon.
bool is_unsafe_submodule_path(std::string_view path);

// The sections in file order. Never fails: a section without a name or a path
// is dropped, and so is one whose path is unsafe, since every user of the list
// joins that path to the repository directory.
std::vector<GitmoduleEntry> parse_gitmodules(std::string_view text);

}  // namespace kestrova::git
