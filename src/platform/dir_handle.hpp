#pragma once

#include <dirent.h>

#include <memory>

namespace kestrova::platform {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
// An open directory stream, closed when dropped.
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// "." and "..", which every listing passes over.
inline bool is_dot_name(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

}  // namespace kestrova::platform
