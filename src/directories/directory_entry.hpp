#pragma once

#include <string>

#include "record/schema.hpp"
#include "util/status_error.hpp"

namespace kestrova::directories {

// One folder (or file) as the folder picker shows it.
struct DirectoryEntry {
    std::string name;
    std::string path;
    bool has_children = false;  // holds at least one real folder
    bool is_dir = false;
    bool is_git_repo = false;  // holds something named ".git"
};

// A folder operation that failed: the HTTP status and the error text.
using DirectoryError = util::StatusError;

}  // namespace kestrova::directories

namespace kestrova::record {

template <>
struct Schema<directories::DirectoryEntry> {
    using E = directories::DirectoryEntry;
    static constexpr std::string_view type_name = "DirectoryEntry";
    static constexpr auto fields = record::fields(field("name", &E::name), field("path", &E::path),
                                                  field("has_children", &E::has_children), field("is_dir", &E::is_dir),
                                                  field("is_git_repo", &E::is_git_repo));
};

}  // namespace kestrova::record
