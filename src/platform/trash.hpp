#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "platform/platform_error.hpp"

// The user's trash after the freedesktop.org Trash specification: the home
// trash under $XDG_DATA_HOME/Trash for items on its file system, else the
// trash at the top of the item's mount ($topdir/.Trash/$uid or
// $topdir/.Trash-$uid). Items are renamed into the trash, never copied, so a
// failure leaves the item where it was; nothing is ever deleted instead.
namespace kestrova::platform {

// Moves `path` (an absolute path; a folder goes with its contents) into the
// trash with its ".trashinfo" record. The error's kind says which step failed.
std::expected<void, PlatformError> move_to_trash(const std::filesystem::path& path);

// The home trash folder: $XDG_DATA_HOME/Trash, else ~/.local/share/Trash.
std::filesystem::path home_trash_dir();

}  // namespace kestrova::platform
