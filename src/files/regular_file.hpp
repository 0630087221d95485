#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "platform/fd.hpp"

// Opening project files that anyone on the machine may have replaced by a FIFO,
// a device or a socket: such an open must neither block nor touch the thing.
namespace kestrova::files {

// The error of an entry that is not a regular file; its text is "Not a regular file".
std::error_code not_regular_file();

// Opens `path` with `flags` (O_CLOEXEC and O_NONBLOCK added) and keeps it only
// when the opened file is a regular file. Never blocks on a FIFO.
std::expected<platform::Fd, std::error_code> open_regular_file(const std::filesystem::path& path, int flags,
                                                               mode_t mode = 0);

// The whole content of a regular file (opened as above).
std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path);

// The whole regular file as UTF-8 text; nothing when it cannot be read or is not UTF-8.
std::optional<std::string> read_regular_text(const std::filesystem::path& path);

// Copies the regular file `from` into the new file `to` (never replacing an
// entry there, never writing through a link), with its permission bits.
std::error_code copy_regular_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves everything `in` reads from its current offset into `out`.
std::error_code copy_file_contents(int in, int out);

}  // namespace kestrova::files
