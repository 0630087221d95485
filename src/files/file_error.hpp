#pragma once

#include <cerrno>
#include <string>
#include <system_error>

#include "util/status_error.hpp"

// The failure of a file operation as its route answers it: an HTTP status and
// the text of the error object.
namespace kestrova::files {

using FileError = util::StatusError;

// The error of the system call that just failed (errno).
inline std::error_code last_error() { return {errno, std::system_category()}; }

// The display text of a system error: its message and " (os error N)".
std::string io_error_text(const std::error_code& ec);

// 500 with the system error's text.
FileError internal_io_error(const std::error_code& ec);

// 403 "Permission denied" for a refused access, else `other_status` with the text.
FileError access_or_io_error(const std::error_code& ec, unsigned other_status);

}  // namespace kestrova::files
