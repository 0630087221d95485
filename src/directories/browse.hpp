#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "directories/directory_entry.hpp"

// Browsing the machine's folders for the folder picker. None of it is tied to
// a project or restricted to a root: the picker may show any folder the
// server's user can read.
namespace kestrova::directories {

// The drive roots; on Linux the single root folder "/".
std::vector<DirectoryEntry> list_drives();

// The folders of `path` (and its files with `include_files`), folders first,
// each group sorted by name in lower case; names beginning with '.' are left
// out. Without a path: the drive roots.
std::expected<std::vector<DirectoryEntry>, DirectoryError> list_directory(const std::optional<std::string>& path,
                                                                          bool include_files);

// The user's home folder as text.
std::string home_directory();

// Folders that complete a typed path; never fails (unreadable means none).
std::vector<DirectoryEntry> complete_path(std::string_view prefix);

// Whether a typed path leads to a folder, and the name it would get.
struct PathCheck {
    bool valid = false;
    std::optional<std::string> name;
};
PathCheck validate_path(std::string_view path);

}  // namespace kestrova::directories

namespace kestrova::record {

template <>
struct Schema<directories::PathCheck> {
    using C = directories::PathCheck;
    static constexpr std::string_view type_name = "PathCheck";
    static constexpr auto fields = record::fields(field("valid", &C::valid), field("name", &C::name, omit_if_absent));
};

}  // namespace kestrova::record
