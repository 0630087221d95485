/*
 * Downloads a catalog archive, checks its digest and unpacks it into the cache, returning the path
 * of the dump program. The install coroutine drives the steps in a fixed order: look for the
 * program, require a digest, take the lock for that archive, look again, download, verify, unpack.
 * Download and unpacking block, so both run through the blocking pool while the coroutine waits.
 * The archive travels between the steps as an open descriptor plus the digest of the bytes written
 * to it. The lock table is the only state shared between installs.
 */
#include "db/client_tools/installer.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "db/client_tools/archive.hpp"
#include "db/client_tools/resolve.hpp"
#include "platform/config_dir.hpp"
#include "platform/curl_library.hpp"
#include "platform/fd.hpp"
#include "platform/paths.hpp"
#include "util/async_mutex.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::db::client_tools {

namespace fs = std::filesystem;

namespace {

// Supplies the text for status errors, as curl reports only the number here. A code outside the
// table still gives a usable message, for example "418 <unknown status code>".
std::string_view reason_phrase(long code) {
    switch (code) {
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "<unknown status code>";
    }
}

// One lock per archive, so two installs of it do not unpack over each other.
std::shared_ptr<util::AsyncMutex> install_lock(const CliToolVersion& version) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<util::AsyncMutex>> locks;
    // Tool, version and platform together identify an archive, for example
    // "MongoTools-100.10.0-LinuxX64". Different versions get different locks and can install at
    // the same time.
    std::string key = std::string(tool_variant_name(version.tool)) + "-" + version.version + "-" +
                      std::string(platform_variant_name(version.platform));
    std::lock_guard lock(mutex);
    // The reference stays valid under the mutex, and a new key starts with a null pointer that is
    // filled once. Slots are never removed, so later callers with the same key get the same lock.
    // The std::mutex covers only this lookup and is released before anyone waits for the
    // AsyncMutex.
    auto& slot = locks[key];
    if (!slot) slot = std::make_shared<util::AsyncMutex>();
    return slot;
}

DbError io_failure(const std::string& what, int error) {
    return DbError{DbError::Kind::io, what + ": " + DbError::io(std::error_code(error, std::generic_category())).text};
}

// SHA-256 computed a piece at a time, as the bytes arrive.
class Sha256 {
public:
    Sha256() : context_(EVP_MD_CTX_new()) {
        if (context_) EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr);
    }
    explicit operator bool() const { return context_ != nullptr; }
    void add(std::string_view bytes) { EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()); }
    // Finishes the digest, so it may be called once and no bytes may be added afterwards.
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context_.get(), digest, &length);
        static constexpr char digits[] = "0123456789abcdef";
        std::string out;
        for (unsigned int i = 0; i < length; ++i) {
            // High four bits first, then the low four: byte 0xaf becomes "a" and "f". The 32 bytes
            // of SHA-256 give 64 lower-case characters.
            out.push_back(digits[digest[i] >> 4]);
            out.push_back(digits[digest[i] & 0xf]);
        }
        return out;
    }

private:
    struct Free {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> context_;
};

// The downloaded archive: an unnamed file in the cache folder, gone when closed.
struct Download {
    platform::Fd file;
    std::string sha256;
};

// A file in `folder` that no name reaches, so nothing is left behind whatever happens.
std::expected<platform::Fd, DbError> unnamed_file(const fs::path& folder) {
    // mkostemp overwrites the X characters in place, so the string needs writable storage and
    // afterwards holds the real name that the unlink call needs.
    std::string pattern = (folder / ".download-XXXXXX").string();
    platform::Fd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd) return std::unexpected(io_failure("create " + pattern, errno));
    ::unlink(pattern.c_str());
    return fd;
}

// State that on_body shares with download during one transfer. The descriptor is borrowed from the
// file that download owns. The two failure fields keep the reason for a stop, which curl would
// report only as a write error.
struct Transfer {
    int fd = -1;
    Sha256 digest;
    std::uint64_t received = 0;
    std::uint64_t cap = 0;
    bool too_large = false;
    int write_error = 0;
};

// Called by curl for each piece of the body. Returning a number other than the piece's size makes
// curl abort the transfer, so 0 serves as the stop signal after the reason has been noted.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string_view bytes(data, size * count);
    // Checked before writing, so the file never grows past the cap. With a cap of 100 and 90 bytes
    // received, a piece of 10 is accepted and a piece of 11 is refused.
    if (t->received + bytes.size() > t->cap) {
        t->too_large = true;
        return 0;
    }
    if (!platform::write_all(t->fd, bytes)) {
        t->write_error = errno;
        return 0;
    }
    // Hashing follows a successful write, so the digest covers exactly the bytes stored in the
    // file.
    t->digest.add(bytes);
    t->received += bytes.size();
    return bytes.size();
}

DbError status_failure(long code) {
    return DbError::driver("download HTTP status: " + std::to_string(code) + " " + std::string(reason_phrase(code)));
}

// Streams the archive into an unnamed file of `folder`, hashing it on the way,
// and refuses one larger than the cap as soon as it says so or grows past it.
std::expected<Download, DbError> download(const std::string& url, const InstallOptions& options,
                                          const fs::path& folder) {
    const auto& loaded = platform::curl_library();
    if (!loaded) return std::unexpected(DbError::driver("HTTP client: " + loaded.error().message()));
    const platform::CurlLibrary& api = **loaded;
    std::unique_ptr<CURL, decltype(api.easy_cleanup)> curl(api.easy_init(), api.easy_cleanup);
    if (!curl) return std::unexpected(DbError::driver("HTTP client: cannot create a transfer handle"));
    auto file = unnamed_file(folder);
    if (!file) return std::unexpected(std::move(file.error()));
    Transfer t;
    t.fd = file->get();
    t.cap = options.max_download_bytes;
    if (!t.digest) return std::unexpected(DbError::driver("download: cannot start the SHA-256 digest"));
    CURL* c = curl.get();
    // The same list governs the first request and the redirects, so an HTTPS download cannot be
    // redirected to plain HTTP unless the option allows it.
    const char* protocols = options.allow_plain_http ? "https,http" : "https";
    char error[CURL_ERROR_SIZE] = {};
    api.easy_setopt(c, CURLOPT_URL, url.c_str());
    api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    api.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    api.easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    api.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 30'000L);
    // Limits the whole transfer, connecting included; the default of 300 seconds becomes 300000
    // milliseconds.
    api.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count() * 1000));
    api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Error statuses do not fail the transfer itself, so the status code is judged below and gets
    // its own message.
    api.easy_setopt(c, CURLOPT_FAILONERROR, 0L);
    // Lets curl give up when the announced size is over the cap. A body sent without a stated
    // length is stopped by on_body instead.
    api.easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.cap));
    api.easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    api.easy_setopt(c, CURLOPT_WRITEDATA, &t);
    api.easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    CURLcode rc = api.easy_perform(c);
    long code = 0;
    api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    // The status is judged before the other failures, so a 404 whose error page also broke off is
    // still reported as 404. Code 0 means no response arrived and is left to the curl error below.
    const bool failed_status = code != 0 && (code < 200 || code > 299);
    if (failed_status) return std::unexpected(status_failure(code));
    if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED)
        return std::unexpected(
            DbError::driver("download: the archive is larger than " + std::to_string(t.cap) + " bytes"));
    // Must come before the general curl check, which would hide the disk error behind a generic
    // write failure.
    if (t.write_error != 0) return std::unexpected(io_failure("write the downloaded archive", t.write_error));
    if (rc != CURLE_OK) {
        std::string describe = error[0] ? error : api.easy_strerror(rc);
        return std::unexpected(DbError::driver((t.received > 0 ? "download read: " : "download: ") + describe));
    }
    // Only code 0 can still fail here, since failed_status has already handled the other codes
    // outside 200 to 299.
    if (code < 200 || code > 299) return std::unexpected(status_failure(code));
    return Download{std::move(*file), t.digest.hex()};
}

// Ignores letter case, so the catalog may use upper-case hexadecimal. Comparing lengths first
// keeps a shortened digest from matching as a prefix. The casts are needed because tolower is
// undefined for negative char values.
bool same_digest(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::expected<void, DbError> refuse_unstaged(const CliToolVersion& version) {
    if (!version.sha256.empty()) return {};
    return std::unexpected(
        DbError::driver("refusing to install: the catalog names no SHA-256 digest for this version, so its "
                        "download cannot be checked; install the tool from the system's packages or set its "
                        "path in the settings"));
}

std::expected<void, DbError> verify(const CliToolVersion& version, const Download& archive) {
    if (!same_digest(version.sha256, archive.sha256))
        return std::unexpected(
            DbError::driver("SHA-256 mismatch: expected " + version.sha256 + ", got " + archive.sha256));
    return {};
}

// The cache folder that holds the install folders, the downloads and the unpacking.
std::expected<void, DbError> make_cache_folder(const fs::path& parent) {
    if (auto made = platform::create_private_dir(parent); !made)
        return std::unexpected(
            DbError{DbError::Kind::io, "mkdir " + parent.string() + ": " + DbError::io(made.error()).text});
    return {};
}

// Unpacks into a private sibling of `folder` and renames it into place.
std::expected<void, DbError> unpack(int archive_fd, const fs::path& folder, ArchiveKind kind) {
    const fs::path parent = folder.parent_path();
    // Staging sits in the same parent folder so that the final step is a rename and not a copy
    // across file systems. The random suffix avoids clashing with a folder left by an interrupted
    // run.
    std::string pattern = (parent / ("." + folder.filename().string() + ".partial-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return std::unexpected(io_failure("mkdir " + pattern, errno));
    const fs::path staging = pattern;
    auto discard = [&] {
        // A cleanup error is dropped so that the caller sees the failure that caused the cleanup.
        std::error_code ignored;
        fs::remove_all(staging, ignored);
    };
    if (auto extracted = extract_archive(archive_fd, staging, kind); !extracted) {
        discard();
        return std::unexpected(extracted.error());
    }
    std::error_code error;
    // A folder left without its program by an older install is replaced.
    if (platform::path_exists(folder)) fs::remove_all(folder, error);
    // The rename sets the error code afresh. If removing the old folder failed and left files in
    // it, the rename onto a non-empty folder fails and reports that.
    fs::rename(staging, folder, error);
    if (error) {
        discard();
        return std::unexpected(DbError::io(error));
    }
    return {};
}

}  // namespace

Task<std::expected<fs::path, DbError>> install(CliToolVersion version) {
    return install(std::move(version), InstallOptions{});
}

// The version is taken by value because it must live in the coroutine frame: the blocking steps
// refer to it and to the options by reference while this coroutine is suspended.
Task<std::expected<fs::path, DbError>> install(CliToolVersion version, InstallOptions options) {
    const fs::path folder = install_folder(version);
    const fs::path target = folder / version.binarySubpath;
    if (platform::path_exists(target)) co_return target;
    // Nothing is fetched that could not be checked.
    if (auto staged = refuse_unstaged(version); !staged) co_return std::unexpected(staged.error());
    auto lock = install_lock(version);
    auto guard = co_await lock->lock();
    // Another install may have finished while this one waited for the lock, so the check is
    // repeated to avoid a second download.
    if (platform::path_exists(target)) co_return target;
    auto fetch = [&]() noexcept -> std::expected<Download, DbError> {
        if (auto made = make_cache_folder(folder.parent_path()); !made) return std::unexpected(made.error());
        return download(version.downloadUrl, options, folder.parent_path());
    };
    auto archive = co_await util::run_blocking(fetch);
    if (!archive) co_return std::unexpected(archive.error());
    // The digest is compared before unpacking, so an archive that does not match never reaches the
    // extractor.
    if (auto checked = verify(version, *archive); !checked) co_return std::unexpected(checked.error());
    // The guard is still held here, which keeps a second install of this archive from replacing
    // the folder at the same time. The archive object stays alive until the coroutine ends and
    // keeps the unnamed file open for reading.
    auto unpacked = co_await util::run_blocking(
        [&]() noexcept { return unpack(archive->file.get(), folder, version.archiveKind); });
    if (!unpacked) co_return std::unexpected(unpacked.error());
    co_return target;
}

}  // namespace kestrova::db::client_tools
