#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/module.hpp"

// Reading ZIP and tar.gz archives entry by entry, through libarchive in the
// archive module (platform/libarchive_reader.cpp) loaded on first use. ZIP
// names without the UTF-8 flag are read as code page 437, as the format says.
namespace kestrova::platform {

enum class ArchiveFormat { zip, tar_gz };

enum class ArchiveEntryType { file, folder, link, other };

struct ArchiveEntry {
    std::string name;  // as stored, UTF-8 where the archive says so
    ArchiveEntryType type = ArchiveEntryType::other;
    unsigned permissions = 0;
    bool encrypted = false;
};

// One pass over an archive. Failures carry libarchive's text.
class ArchiveReader {
public:
    virtual ~ArchiveReader() = default;
    // The next entry; nothing at the end of the archive.
    virtual std::expected<std::optional<ArchiveEntry>, std::string> next() = 0;
    // The current entry's next bytes into `buffer`; 0 at its end.
    virtual std::expected<std::size_t, std::string> read(std::span<char> buffer) = 0;
};

struct ArchiveModule {
    static constexpr ModuleSpec module{"archive", "the archive reader (libarchive)", "libarchive13"};

    std::expected<std::unique_ptr<ArchiveReader>, std::string> (*open_file)(const std::filesystem::path& file,
                                                                            ArchiveFormat format);
    // The reader reads `bytes` in place: they must outlive it.
    std::expected<std::unique_ptr<ArchiveReader>, std::string> (*open_memory)(std::span<const std::uint8_t> bytes,
                                                                              ArchiveFormat format);
};

// The archive in `file`, or why it cannot be read (the module's failure included).
std::expected<std::unique_ptr<ArchiveReader>, std::string> open_archive(const std::filesystem::path& file,
                                                                        ArchiveFormat format);
// The archive held in `bytes`, which must outlive the reader.
std::expected<std::unique_ptr<ArchiveReader>, std::string> open_archive(std::span<const std::uint8_t> bytes,
                                                                        ArchiveFormat format);

}  // namespace kestrova::platform
