/*
 * Turns the error codes of failed file calls into the text and status that a route answers with.
 */
#include "files/file_error.hpp"

#include <cerrno>

#include "util/os_error.hpp"

namespace kestrova::files {

std::string io_error_text(const std::error_code& ec) {
    // Values of these two categories are errno numbers, so os_error_text can take them; another
    // category numbers its errors its own way and supplies its own text.
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return util::os_error_text(ec.value());
    return ec.message();
}

FileError internal_io_error(const std::error_code& ec) { return {500, io_error_text(ec)}; }

FileError access_or_io_error(const std::error_code& ec, unsigned other_status) {
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted)
        return {403, "Permission denied"};
    return {other_status, io_error_text(ec)};
}

}  // namespace kestrova::files
