#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "util/status_error.hpp"

namespace kestrova::directories {

// One folder (or file) as the folder picker shows it.
struct DirectoryEntry {
    std::string name;
    std::string path;
    bool has_children = false;  // holds at least one real folder
    bool is_dir = false;
    bool is_git_repo = false;   // holds something named ".git"
};

// {"name","path","has_children","is_dir","is_git_repo"}, always all five.
nlohmann::ordered_json to_json(const DirectoryEntry& entry);
nlohmann::ordered_json to_json(const std::vector<DirectoryEntry>& entries);

// A folder operation that failed: the HTTP status and the error text.
using DirectoryError = util::StatusError;

}  // namespace kestrova::directories
