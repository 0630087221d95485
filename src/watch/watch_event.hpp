#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kestrova::watch {

enum class EventKind {
    create,
    remove,
    modify_data,
    modify_metadata,
    // A move: [old, new] when both ends lie in the watched tree, else the one end seen.
    rename,
    // Events were lost (kernel queue overflow): everything under the path must be read again.
    rescan,
};

// One settled file-system event with absolute paths.
struct WatchEvent {
    EventKind kind = EventKind::create;
    std::vector<std::filesystem::path> paths;
};

// Why a watch could not start.
struct WatchError {
    enum class Kind {
        create_failed,  // the notification instance could not be made
        watch_failed,   // the folder (or a folder in it) could not be watched
    };
    Kind kind = Kind::watch_failed;
    std::string text;
};

}  // namespace kestrova::watch
