/*
 * Returns a 32-byte secret from a file, first creating the file with random bytes if it is
 * missing. Even a file just created is read back through read_existing, so one set of checks on
 * type, owner and mode covers both cases.
 */
#include "db/key_secret.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/config_dir.hpp"
#include "platform/fd.hpp"
#include "util/os_error.hpp"

namespace kestrova::db {

namespace {

constexpr std::size_t secret_bytes = 32;

DbError key_file_error(const std::filesystem::path& file, std::string_view what) {
    return DbError::credential(file.string() + ": " + std::string(what));
}

std::expected<void, DbError> create_key_file(const std::filesystem::path& file) {
    if (auto made = platform::create_private_dir(file.parent_path()); !made)
        return std::unexpected(key_file_error(file, made.error().message()));
    // O_EXCL leaves an existing file untouched, so callers racing here all end up with the
    // winner's secret. O_NOFOLLOW refuses a symbolic link as the last part of the path.
    platform::Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        if (errno == EEXIST) return {};  // another thread made it first
        return std::unexpected(key_file_error(file, util::os_error_text(errno)));
    }
    unsigned char secret[secret_bytes];
    if (RAND_bytes(secret, sizeof secret) != 1) return std::unexpected(key_file_error(file, "no random bytes"));
    // A short write counts as failure. The fsync comes before success is reported, since data
    // encrypted under a secret lost in a crash could not be read again.
    const bool written = ::write(fd.get(), secret, sizeof secret) == static_cast<ssize_t>(sizeof secret) &&
                         ::fsync(fd.get()) == 0;
    // Unlike a plain memset on a buffer about to go out of scope, this wipe is not optimised away.
    OPENSSL_cleanse(secret, sizeof secret);
    // A part-written file is removed; left in place, it would block creation and fail each later
    // read.
    if (!written) {
        ::unlink(file.c_str());
        return std::unexpected(key_file_error(file, util::os_error_text(errno)));
    }
    return {};
}

std::expected<std::string, DbError> read_existing(const std::filesystem::path& file) {
    platform::Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(key_file_error(file, util::os_error_text(errno)));
    struct stat st {};
    // Checks the open descriptor, not the path, so the file examined is the one that is read.
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(key_file_error(file, util::os_error_text(errno)));
    // The mask 077 covers every group and other permission: modes 0600 and 0400 pass, 0640 is
    // refused.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return std::unexpected(key_file_error(file, "not a private file of this user"));
    std::string secret(secret_bytes, '\0');
    if (::read(fd.get(), secret.data(), secret.size()) != static_cast<ssize_t>(secret.size()))
        return std::unexpected(key_file_error(file, "not 32 bytes"));
    return secret;
}

}  // namespace

std::expected<std::string, DbError> read_key_secret(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        if (auto made = create_key_file(file); !made) return std::unexpected(made.error());
    return read_existing(file);
}

}  // namespace kestrova::db
