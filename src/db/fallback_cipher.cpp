#include "db/fallback_cipher.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "platform/config_dir.hpp"
#include "platform/fd.hpp"
#include "util/base64.hpp"
#include "util/os_error.hpp"
#include "util/utf8.hpp"

namespace kestrova::db::fallback {

namespace {

constexpr std::size_t nonce_size = 12;
constexpr std::size_t tag_size = 16;
constexpr std::string_view machine_label = "kestrova secret store";

std::string hmac_sha256(std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), out, &length);
    return std::string(reinterpret_cast<const char*>(out), length);
}

std::expected<std::string, DbError> machine_identifier(const std::vector<std::filesystem::path>& files) {
    std::string reason = "no machine identifier file";
    for (const auto& file : files) {
        std::ifstream in(file);
        std::string id;
        if (!in || !std::getline(in, id)) {
            reason = file.string() + ": " + util::os_error_text(errno ? errno : ENOENT);
            continue;
        }
        if (id.empty()) {
            reason = file.string() + ": empty";
            continue;
        }
        // Application-specific, so the raw machine id is never used as a key.
        return hmac_sha256(id, machine_label);
    }
    return std::unexpected(DbError::credential("machine id unavailable: " + reason));
}

DbError key_file_error(const std::filesystem::path& file, std::string_view what) {
    return DbError::credential("fallback key file unavailable: " + file.string() + ": " + std::string(what));
}

std::expected<std::string, DbError> read_key_secret(const std::filesystem::path& file) {
    platform::Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(key_file_error(file, util::os_error_text(errno)));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(key_file_error(file, util::os_error_text(errno)));
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return std::unexpected(key_file_error(file, "not a private file of this user"));
    std::string secret(32, '\0');
    const auto got = ::read(fd.get(), secret.data(), secret.size());
    if (got != static_cast<ssize_t>(secret.size())) return std::unexpected(key_file_error(file, "not 32 bytes"));
    return secret;
}

std::expected<void, DbError> create_key_file(const std::filesystem::path& file) {
    if (auto made = platform::create_private_dir(file.parent_path()); !made)
        return std::unexpected(key_file_error(file, made.error().message()));
    platform::Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        if (errno == EEXIST) return {};  // another thread made it first
        return std::unexpected(key_file_error(file, util::os_error_text(errno)));
    }
    unsigned char secret[32];
    if (RAND_bytes(secret, sizeof secret) != 1) return std::unexpected(key_file_error(file, "no random bytes"));
    const bool written = ::write(fd.get(), secret, sizeof secret) == static_cast<ssize_t>(sizeof secret) &&
                         ::fsync(fd.get()) == 0;
    OPENSSL_cleanse(secret, sizeof secret);
    if (!written) {
        ::unlink(file.c_str());
        return std::unexpected(key_file_error(file, util::os_error_text(errno)));
    }
    return {};
}

struct CipherFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

}  // namespace

std::expected<Key, DbError> derive_key(const KeySources& sources) {
    auto machine = machine_identifier(sources.machine_id_files);
    if (!machine) return std::unexpected(machine.error());
    std::error_code ec;
    if (!std::filesystem::exists(sources.key_file, ec))
        if (auto made = create_key_file(sources.key_file); !made) return std::unexpected(made.error());
    auto secret = read_key_secret(sources.key_file);
    if (!secret) return std::unexpected(secret.error());
    const std::string mixed = hmac_sha256(*secret, *machine);
    OPENSSL_cleanse(secret->data(), secret->size());
    Key key;
    std::copy(mixed.begin(), mixed.end(), key.begin());
    return key;
}

std::expected<std::string, DbError> seal(const Key& key, std::string_view plain) {
    std::string blob(nonce_size + plain.size() + tag_size, '\0');
    auto* out = reinterpret_cast<unsigned char*>(blob.data());
    if (RAND_bytes(out, nonce_size) != 1)
        return std::unexpected(DbError::credential("encrypt failed: no random bytes"));
    CipherPtr ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    const bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), out) == 1 &&
                    EVP_EncryptUpdate(ctx.get(), out + nonce_size, &length,
                                      reinterpret_cast<const unsigned char*>(plain.data()),
                                      static_cast<int>(plain.size())) == 1 &&
                    EVP_EncryptFinal_ex(ctx.get(), out + nonce_size + length, &length) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tag_size, out + nonce_size + plain.size()) ==
                        1;
    if (!ok) return std::unexpected(DbError::credential("encrypt failed: the cipher refused the data"));
    return util::base64_encode(blob);
}

std::expected<std::string, DbError> open(const std::expected<Key, DbError>& key, std::string_view copy) {
    auto blob = util::base64_decode(copy);
    if (!blob) return std::unexpected(DbError::credential("invalid blob: " + blob.error().message()));
    if (blob->size() < nonce_size) return std::unexpected(DbError::credential("blob too short"));
    if (!key) return std::unexpected(key.error());
    const auto* in = reinterpret_cast<const unsigned char*>(blob->data());
    const auto failed = [] {
        return std::unexpected(DbError::credential("decrypt failed: the data does not authenticate"));
    };
    if (blob->size() < nonce_size + tag_size) return failed();
    const std::size_t cipher_size = blob->size() - nonce_size - tag_size;
    std::string plain(cipher_size, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    CipherPtr ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    std::array<unsigned char, tag_size> tag;
    std::copy(in + nonce_size + cipher_size, in + blob->size(), tag.begin());
    const bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), in) == 1 &&
                    EVP_DecryptUpdate(ctx.get(), out, &length, in + nonce_size, static_cast<int>(cipher_size)) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tag_size, tag.data()) == 1 &&
                    EVP_DecryptFinal_ex(ctx.get(), out + length, &length) == 1;
    if (!ok) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return failed();
    }
    if (!utf8::is_valid(plain)) return std::unexpected(DbError::credential(utf8::describe_invalid(plain)));
    return plain;
}

}  // namespace kestrova::db::fallback
