#pragma once

#include <filesystem>
#include <vector>

#include "watch/file_change.hpp"
#include "watch/watch_event.hpp"

namespace kestrova::watch {

// Turns one batch of settled events into the changes a project's file tree
// needs, reading the file system as it is now. Ignored folders at the top and
// paths the project's ".gitignore" excludes are left out; an edited ignore
// file marks its folder for a reload. Never fails.
ChangeBatch classify_events(const std::vector<WatchEvent>& events, const std::filesystem::path& root);

}  // namespace kestrova::watch
