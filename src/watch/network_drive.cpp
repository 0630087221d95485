#include "watch/network_drive.hpp"

#include <sys/vfs.h>

#include <system_error>

namespace kestrova::watch {

bool is_network_fs_type(long fs_type) {
    switch (static_cast<unsigned long>(fs_type) & 0xFFFFFFFFul) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE (sshfs, rclone and other remote mounts)
    case 0x01021997:  // 9P
    case 0x00C36400:  // Ceph
    case 0x5346414F:  // AFS
    case 0x73757245:  // Coda
    case 0x564C:      // NCP
        return true;
    default: return false;
    }
}

bool is_network_drive(const std::filesystem::path& folder) {
    std::error_code ec;
    auto canonical = std::filesystem::canonical(folder, ec);
    const auto& probe = ec ? folder : canonical;
    struct statfs info {};
    if (::statfs(probe.c_str(), &info) != 0) return false;
    return is_network_fs_type(static_cast<long>(info.f_type));
}

}  // namespace kestrova::watch
