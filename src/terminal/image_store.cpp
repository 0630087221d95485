/*
 * Stores image bytes under a random name in a folder private to the user. The folder is opened and
 * checked through its descriptor first, and the image is then created, and removed on failure,
 * relative to that same descriptor. Replacing the folder's path in between therefore cannot
 * redirect the file. Failures come back as the system error's text.
 */
#include "terminal/image_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd.hpp"
#include "platform/temp_folder.hpp"
#include "util/os_error.hpp"
#include "util/uuid.hpp"

namespace kestrova::terminal {

namespace {

std::unexpected<std::string> os_error(int errnum) { return std::unexpected(util::os_error_text(errnum)); }

TerminalError image_error(int errnum) { return {TerminalError::Kind::image_save, util::os_error_text(errnum)}; }

// Opens the folder, making it when missing; only a private folder of ours is used.
std::expected<platform::Fd, std::string> open_private_folder(const std::filesystem::path& folder) {
    // Something already at the path is accepted here, because the open and fstat below decide
    // whether it will do.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return os_error(errno);
    platform::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return os_error(errno == ELOOP ? ENOTDIR : errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return os_error(errno);
    // The mask 077 covers group and other bits: 0700 gives 0 and passes, 0750 gives 050 and is
    // refused.
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return os_error(EACCES);
    return fd;
}

}  // namespace

std::string_view image_extension(std::optional<std::string_view> content_type) {
    // A missing content type equals none of these and so falls through to "png".
    if (content_type == "image/jpeg") return "jpg";
    if (content_type == "image/webp") return "webp";
    if (content_type == "image/gif") return "gif";
    return "png";
}

std::filesystem::path temp_image_folder() {
    return platform::temporary_folder() / ("kestrova-" + std::to_string(::geteuid()));
}

std::expected<std::filesystem::path, TerminalError> save_temp_image(const std::filesystem::path& folder,
                                                                    std::string_view bytes,
                                                                    std::string_view extension) {
    auto dir = open_private_folder(folder);
    if (!dir) return std::unexpected(TerminalError{TerminalError::Kind::image_save, dir.error()});
    std::string name = util::uuid_v4() + "." + std::string(extension);
    platform::Fd file(::openat(dir->get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) return std::unexpected(image_error(errno));
    // write may take fewer bytes than asked, so the loop goes on with the remainder; an empty
    // image leaves an empty file.
    while (!bytes.empty()) {
        auto n = ::write(file.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved before unlinkat, which may overwrite errno while removing the partly written
            // file.
            int e = errno;
            ::unlinkat(dir->get(), name.c_str(), 0);
            return std::unexpected(image_error(e));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return folder / name;
}

}  // namespace kestrova::terminal
