#pragma once

#include <filesystem>
#include <vector>

#include "db/import/discovered.hpp"

// Finds the connection stores of other database tools for the current user
// and reads each one. Blocks: call it on the blocking pool.
namespace kestrova::db::import {

// Where the tools keep their files: $XDG_CONFIG_HOME (else ~/.config) and
// $XDG_DATA_HOME (else ~/.local/share).
struct ToolFolders {
    std::filesystem::path config;
    std::filesystem::path data;
};
ToolFolders tool_folders_from_environment();

// TablePlus, DBeaver, then Beekeeper Studio: one source per store that exists
// and yields a connection; a store that fails to read is left out.
std::vector<DiscoveredSource> discover(const ToolFolders& folders);

}  // namespace kestrova::db::import
