#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_error.hpp"
#include "files/git_letters.hpp"

// One level of a project's file tree: folders first, then files, each with its
// project-relative path and, where known, a git letter.
namespace kestrova::files {

struct FileEntry {
    std::string name;
    std::string path;
    bool is_dir = false;
    bool has_children = false;  // folders only
    std::uint64_t size = 0;     // files only
    std::optional<std::string> git_status;
};

// Lists the folder `query_path` (empty or absent: the project folder). `status`
// holds the project's git letters, absent when there is no git information.
std::expected<std::vector<FileEntry>, FileError> list_dir_blocking(std::string_view project,
                                                                   const std::optional<std::string>& query_path,
                                                                   const std::optional<StatusMap>& status);

}  // namespace kestrova::files
