#include "db/ssh_tunnel/jump_host_password.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <memory>

#include "platform/config_dir.hpp"
#include "platform/fd.hpp"
#include "util/base64.hpp"
#include "util/os_error.hpp"
#include "util/utf8.hpp"

namespace kestrova::db::ssh_tunnel {

namespace {

constexpr std::size_t nonce_size = 12;
constexpr std::size_t tag_size = 16;
constexpr std::string_view machine_label = "kestrova ssh tunnel";
const std::string decryption_failed = "Decryption failed — credentials need to be re-entered";

using Key = std::array<unsigned char, 32>;

struct CipherFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

std::string machine_identifier(const CredentialKeySources& sources) {
    for (const auto& file : sources.machine_id_files) {
        std::ifstream in(file);
        std::string id;
        if (in && std::getline(in, id) && !id.empty()) return id;
    }
    return sources.fallback_machine_id;
}

std::expected<std::string, std::string> read_secret(const std::filesystem::path& file) {
    platform::Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(file.string() + ": " + util::os_error_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(file.string() + ": " + util::os_error_text(errno));
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return std::unexpected(file.string() + ": not a private file of this user");
    std::string secret(32, '\0');
    if (::read(fd.get(), secret.data(), secret.size()) != static_cast<ssize_t>(secret.size()))
        return std::unexpected(file.string() + ": not 32 bytes");
    return secret;
}

std::expected<void, std::string> create_secret(const std::filesystem::path& file) {
    if (auto made = platform::create_private_dir(file.parent_path()); !made)
        return std::unexpected(file.parent_path().string() + ": " + made.error().message());
    platform::Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        if (errno == EEXIST) return {};
        return std::unexpected(file.string() + ": " + util::os_error_text(errno));
    }
    unsigned char secret[32];
    if (RAND_bytes(secret, sizeof secret) != 1) return std::unexpected("no random bytes");
    const bool written = ::write(fd.get(), secret, sizeof secret) == static_cast<ssize_t>(sizeof secret) &&
                         ::fsync(fd.get()) == 0;
    OPENSSL_cleanse(secret, sizeof secret);
    if (!written) {
        ::unlink(file.c_str());
        return std::unexpected(file.string() + ": " + util::os_error_text(errno));
    }
    return {};
}

// HMAC-SHA256 under the key file's secret of SHA-256 of the machine's
// identifier and this component's label.
std::expected<Key, std::string> credential_key(const CredentialKeySources& sources) {
    std::error_code ec;
    if (!std::filesystem::exists(sources.key_file, ec))
        if (auto made = create_secret(sources.key_file); !made) return std::unexpected(made.error());
    auto secret = read_secret(sources.key_file);
    if (!secret) return std::unexpected(secret.error());
    std::string identifier = machine_identifier(sources);
    identifier.append("\n").append(machine_label);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(identifier.data()), identifier.size(), digest);
    Key key;
    unsigned int length = 0;
    HMAC(EVP_sha256(), secret->data(), static_cast<int>(secret->size()), digest, sizeof digest, key.data(), &length);
    OPENSSL_cleanse(secret->data(), secret->size());
    return key;
}

}  // namespace

CredentialKeySources CredentialKeySources::system() {
    return {platform::config_dir() / "ssh-tunnel.key", {"/etc/machine-id", "/var/lib/dbus/machine-id"}};
}

std::expected<std::string, std::string> JumpHostPassword::encrypt(std::string_view password) const {
    auto key = credential_key(sources_);
    if (!key) return std::unexpected("Encryption failed: " + key.error());
    std::string blob(nonce_size + password.size() + tag_size, '\0');
    auto* out = reinterpret_cast<unsigned char*>(blob.data());
    if (RAND_bytes(out, nonce_size) != 1) return std::unexpected(std::string("Encryption failed: no random bytes"));
    CipherPtr ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    const bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), out) == 1 &&
                    EVP_EncryptUpdate(ctx.get(), out + nonce_size, &length,
                                      reinterpret_cast<const unsigned char*>(password.data()),
                                      static_cast<int>(password.size())) == 1 &&
                    EVP_EncryptFinal_ex(ctx.get(), out + nonce_size + length, &length) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tag_size,
                                        out + nonce_size + password.size()) == 1;
    OPENSSL_cleanse(key->data(), key->size());
    if (!ok) return std::unexpected(std::string("Encryption failed: the cipher refused the data"));
    return util::base64_encode(blob);
}

std::expected<std::string, std::string> JumpHostPassword::decrypt(std::string_view stored) const {
    auto blob = util::base64_decode(stored);
    if (!blob) return std::unexpected("Base64 decode failed: " + blob.error().message());
    if (blob->size() < nonce_size) return std::unexpected(std::string("Encrypted data too short"));
    if (blob->size() < nonce_size + tag_size) return std::unexpected(decryption_failed);
    auto key = credential_key(sources_);
    if (!key) return std::unexpected(decryption_failed);
    const auto* in = reinterpret_cast<const unsigned char*>(blob->data());
    const std::size_t cipher_size = blob->size() - nonce_size - tag_size;
    std::string plain(cipher_size, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    std::array<unsigned char, tag_size> tag;
    std::copy(in + nonce_size + cipher_size, in + blob->size(), tag.begin());
    CipherPtr ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    const bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), in) == 1 &&
                    EVP_DecryptUpdate(ctx.get(), out, &length, in + nonce_size, static_cast<int>(cipher_size)) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tag_size, tag.data()) == 1 &&
                    EVP_DecryptFinal_ex(ctx.get(), out + length, &length) == 1;
    OPENSSL_cleanse(key->data(), key->size());
    if (!ok) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::unexpected(decryption_failed);
    }
    if (!utf8::is_valid(plain)) return std::unexpected("UTF-8 decode failed: " + utf8::describe_invalid(plain));
    return plain;
}

}  // namespace kestrova::db::ssh_tunnel
