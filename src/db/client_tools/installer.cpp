#include "db/client_tools/installer.hpp"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <mutex>

#include "db/client_tools/archive.hpp"
#include "db/client_tools/resolve.hpp"
#include "platform/config_dir.hpp"
#include "platform/curl_library.hpp"
#include "platform/paths.hpp"
#include "util/async_mutex.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::db::client_tools {

namespace fs = std::filesystem;

namespace {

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
    std::string key = std::string(tool_variant_name(version.tool)) + "-" + version.version + "-" +
                      std::string(platform_variant_name(version.platform));
    std::lock_guard lock(mutex);
    auto& slot = locks[key];
    if (!slot) slot = std::make_shared<util::AsyncMutex>();
    return slot;
}

struct Transfer {
    std::string body;
    bool body_started = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->body_started = true;
    t->body.append(data, size * count);
    return size * count;
}

std::expected<std::string, DbError> download(const std::string& url, const InstallOptions& options) {
    const auto& loaded = platform::curl_library();
    if (!loaded) return std::unexpected(DbError::driver("HTTP client: " + loaded.error()));
    const platform::CurlLibrary& api = **loaded;
    std::unique_ptr<CURL, decltype(api.easy_cleanup)> curl(api.easy_init(), api.easy_cleanup);
    if (!curl) return std::unexpected(DbError::driver("HTTP client: cannot create a transfer handle"));
    CURL* c = curl.get();
    const char* protocols = options.allow_plain_http ? "https,http" : "https";
    Transfer t;
    char error[CURL_ERROR_SIZE] = {};
    api.easy_setopt(c, CURLOPT_URL, url.c_str());
    api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    api.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    api.easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    api.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 30'000L);
    api.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count() * 1000));
    api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(c, CURLOPT_FAILONERROR, 0L);
    api.easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    api.easy_setopt(c, CURLOPT_WRITEDATA, &t);
    api.easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    CURLcode rc = api.easy_perform(c);
    long code = 0;
    api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    std::string describe = error[0] ? error : api.easy_strerror(rc);
    if (rc != CURLE_OK) {
        if (code != 0 && (code < 200 || code > 299))
            return std::unexpected(DbError::driver("download HTTP status: " + std::to_string(code) + " " +
                                                   std::string(reason_phrase(code))));
        return std::unexpected(DbError::driver((t.body_started ? "download read: " : "download: ") + describe));
    }
    if (code < 200 || code > 299)
        return std::unexpected(
            DbError::driver("download HTTP status: " + std::to_string(code) + " " + std::string(reason_phrase(code))));
    return std::move(t.body);
}

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0xf]);
    }
    return out;
}

bool same_digest(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::expected<void, DbError> verify(const CliToolVersion& version, std::string_view body) {
    auto digest = sha256_hex(body);
    if (version.sha256.empty())
        return std::unexpected(DbError::driver(
            "refusing to install: catalog SHA-256 not staged for this version. Run scripts/update-cli-tool-hashes "
            "to populate hashes."));
    if (!same_digest(version.sha256, digest))
        return std::unexpected(DbError::driver("SHA-256 mismatch: expected " + version.sha256 + ", got " + digest));
    return {};
}

// Unpacks into a private sibling of `folder` and renames it into place.
std::expected<void, DbError> unpack(std::string_view body, const fs::path& folder, ArchiveKind kind) {
    const fs::path parent = folder.parent_path();
    if (auto made = platform::create_private_dir(parent); !made)
        return std::unexpected(
            DbError{DbError::Kind::io, "mkdir " + parent.string() + ": " + DbError::io(made.error()).text});
    std::string pattern = (parent / ("." + folder.filename().string() + ".partial-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        return std::unexpected(
            DbError{DbError::Kind::io,
                    "mkdir " + pattern + ": " + DbError::io(std::error_code(errno, std::generic_category())).text});
    const fs::path staging = pattern;
    auto discard = [&] {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
    };
    std::span bytes(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
    if (auto extracted = extract_archive(bytes, staging, kind); !extracted) {
        discard();
        return std::unexpected(extracted.error());
    }
    std::error_code error;
    // A folder left without its program by an older install is replaced.
    if (platform::path_exists(folder)) fs::remove_all(folder, error);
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

Task<std::expected<fs::path, DbError>> install(CliToolVersion version, InstallOptions options) {
    const fs::path folder = install_folder(version);
    const fs::path target = folder / version.binarySubpath;
    if (platform::path_exists(target)) co_return target;
    auto lock = install_lock(version);
    auto guard = co_await lock->lock();
    if (platform::path_exists(target)) co_return target;
    auto body = co_await util::run_blocking([&]() noexcept { return download(version.downloadUrl, options); });
    if (!body) co_return std::unexpected(body.error());
    if (auto checked = verify(version, *body); !checked) co_return std::unexpected(checked.error());
    auto unpacked = co_await util::run_blocking([&]() noexcept { return unpack(*body, folder, version.archiveKind); });
    if (!unpacked) co_return std::unexpected(unpacked.error());
    co_return target;
}

}  // namespace kestrova::db::client_tools
