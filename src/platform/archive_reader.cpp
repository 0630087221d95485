/*
 * Opens an archive from a path or a descriptor by loading the archive module and calling the
 * matching function pointer in it. A load failure is returned in the same error type as a failure
 * to open the archive.
 */
#include "platform/archive_reader.hpp"

namespace kestrova::platform {

std::expected<std::unique_ptr<ArchiveReader>, PlatformError> open_archive(const std::filesystem::path& file,
                                                                          ArchiveFormat format) {
    auto archives = load_module<ArchiveModule>();
    if (!archives) return std::unexpected(std::move(archives.error()));
    return (*archives)->open_file(file, format);
}

std::expected<std::unique_ptr<ArchiveReader>, PlatformError> open_archive(int fd, ArchiveFormat format) {
    auto archives = load_module<ArchiveModule>();
    if (!archives) return std::unexpected(std::move(archives.error()));
    return (*archives)->open_descriptor(fd, format);
}

}  // namespace kestrova::platform
