#pragma once

#include <filesystem>

namespace kestrova::watch {

// The folder lies on a network file system (NFS, SMB/CIFS, FUSE, 9P, Ceph and
// the like), where inotify sees only local changes, so watchers poll instead.
// A path that cannot be examined is not on one.
bool is_network_drive(const std::filesystem::path& folder);

// The statfs type numbers counted as network file systems.
bool is_network_fs_type(long fs_type);

}  // namespace kestrova::watch
