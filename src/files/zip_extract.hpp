#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_error.hpp"

// Unpacking an uploaded ZIP archive into a project folder.
namespace kestrova::files::upload {

struct ExtractSummary {
    std::uint32_t uploaded = 0;
    std::uint32_t skipped = 0;
    std::uint32_t failed = 0;
    std::vector<std::string> errors;  // "name: reason", one per failed file
};

// Caps on what an archive may expand to, so that a small archive cannot fill
// the disk: an entry past `entry_bytes` fails alone; once `total_bytes` have
// been unpacked, every further entry fails.
struct ExtractLimits {
    std::uint64_t entry_bytes = 4ull << 30;
    std::uint64_t total_bytes = 16ull << 30;
};

// Writes every file entry of the archive below `target` (project-relative,
// empty for the project folder), dropping a top folder that all entries share.
// Entries whose path the upload rules refuse, that are links, or that would
// be written through a link are counted as failed; existing files count as
// skipped unless `overwrite`. The archive's entries are staged one at a time in
// `scratch` (a private folder) before they are written in place.
std::expected<ExtractSummary, FileError> extract_zip(std::string_view project, std::string_view target,
                                                     const std::filesystem::path& archive, bool overwrite,
                                                     const std::filesystem::path& scratch, ExtractLimits limits = {});

}  // namespace kestrova::files::upload
