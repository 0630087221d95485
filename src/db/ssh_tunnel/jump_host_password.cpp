/*
 * Encrypts and decrypts the stored jump-host password under a key that is derived anew for each
 * call and wiped after use. Both directions get the key from credential_key, so a stored password
 * opens only while the key file, the machine identifier and the label are the same as when it was
 * encrypted.
 */
#include "db/ssh_tunnel/jump_host_password.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <fstream>

#include "db/aes_gcm.hpp"
#include "db/key_secret.hpp"
#include "platform/config_dir.hpp"
#include "util/base64.hpp"
#include "util/utf8.hpp"

namespace kestrova::db::ssh_tunnel {

namespace {

// Part of the key derivation: changing this text makes every password stored so far undecryptable.
constexpr std::string_view machine_label = "kestrova ssh tunnel";
const std::string decryption_failed = "Decryption failed — credentials need to be re-entered";

// Only the first line of a file counts, without its newline. A file that is missing or starts with
// an empty line is passed over for the next one.
std::string machine_identifier(const CredentialKeySources& sources) {
    for (const auto& file : sources.machine_id_files) {
        std::ifstream in(file);
        std::string id;
        if (in && std::getline(in, id) && !id.empty()) return id;
    }
    return sources.fallback_machine_id;
}

// HMAC-SHA256 under the key file's secret of SHA-256 of the machine's
// identifier and this component's label.
std::expected<aes_gcm::Key, DbError> credential_key(const CredentialKeySources& sources) {
    auto secret = read_key_secret(sources.key_file);
    if (!secret) return std::unexpected(secret.error());
    std::string identifier = machine_identifier(sources);
    identifier.append("\n").append(machine_label);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(identifier.data()), identifier.size(), digest);
    aes_gcm::Key key;
    unsigned int length = 0;
    // The digest is the message and the file's secret is the HMAC key. The result is 32 bytes, the
    // length of an AES-256 key.
    HMAC(EVP_sha256(), secret->data(), static_cast<int>(secret->size()), digest, sizeof digest, key.data(), &length);
    OPENSSL_cleanse(secret->data(), secret->size());
    return key;
}

}  // namespace

CredentialKeySources CredentialKeySources::system() {
    return {platform::config_dir() / "ssh-tunnel.key", {"/etc/machine-id", "/var/lib/dbus/machine-id"}};
}

std::expected<std::string, DbError> JumpHostPassword::encrypt(std::string_view password) const {
    auto key = credential_key(sources_);
    if (!key) return std::unexpected(DbError::credential("Encryption failed: " + key.error().text));
    auto blob = aes_gcm::seal_framed(*key, password);
    // The key is wiped before the result is looked at, so the failing return is covered too.
    OPENSSL_cleanse(key->data(), key->size());
    if (!blob)
        return std::unexpected(DbError::credential(blob.error() == aes_gcm::SealFailure::no_random_bytes
                                                       ? "Encryption failed: no random bytes"
                                                       : "Encryption failed: the cipher refused the data"));
    return util::base64_encode(*blob);
}

std::expected<std::string, DbError> JumpHostPassword::decrypt(std::string_view stored) const {
    auto blob = util::base64_decode(stored);
    if (!blob) return std::unexpected(DbError::credential("Base64 decode failed: " + blob.error().message()));
    // With a 12-byte nonce, 11 bytes stop here, while 12 bytes pass and fail the next check
    // because no tag can fit.
    if (blob->size() < aes_gcm::nonce_bytes) return std::unexpected(DbError::credential("Encrypted data too short"));
    if (blob->size() < aes_gcm::nonce_bytes + aes_gcm::tag_bytes)
        return std::unexpected(DbError::credential(decryption_failed));
    auto key = credential_key(sources_);
    if (!key) return std::unexpected(DbError::credential(decryption_failed));
    auto plain = aes_gcm::open_framed(*key, *blob);
    OPENSSL_cleanse(key->data(), key->size());
    // GCM checks the tag over the whole text, so a wrong key or a changed byte gives this failure,
    // not a garbled password.
    if (!plain) return std::unexpected(DbError::credential(decryption_failed));
    if (!utf8::is_valid(*plain))
        return std::unexpected(DbError::credential("UTF-8 decode failed: " + utf8::describe_invalid(*plain)));
    return std::move(*plain);
}

}  // namespace kestrova::db::ssh_tunnel
