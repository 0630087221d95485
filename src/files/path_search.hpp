#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_error.hpp"
#include "files/project_walk.hpp"

// Whole-project path lists and the in-order character search over them.
namespace kestrova::files {

struct PathMatch {
    std::string path;
    std::string name;
    std::vector<std::uint32_t> indices;  // character positions in `name`
};

// Positions (in the lower-cased target, counted in characters) where each
// character of the lower-cased query is found in order, each at its first
// occurrence after the previous one; nothing when one is missing or the query is empty.
std::optional<std::vector<std::uint32_t>> fuzzy_match_positions(std::string_view query, std::string_view target);

// The query against the path's name, or in slash mode against the whole path
// keeping only the positions inside the name.
std::optional<PathMatch> match_path(std::string_view path, bool slash_mode, std::string_view query);

std::vector<PathMatch> collect_path_matches(const std::vector<std::string>& paths, bool slash_mode,
                                            std::string_view query);

// Every file of the project (links followed, no ignore rules), sorted byte-wise.
std::expected<std::vector<std::string>, FileError> list_all_files_blocking(std::string_view project);

struct AllPaths {
    std::optional<PathLists> lists;  // no query
    std::vector<PathMatch> matches;  // a query, sorted by path
};

// Without a query the ignore-aware file and folder lists, sorted; with one,
// the matching files (a query with "/" that finds nothing among the kept files
// is tried on the ignored ones too).
std::expected<AllPaths, FileError> list_all_paths_blocking(std::string_view project,
                                                           const std::optional<std::string>& query);

}  // namespace kestrova::files
