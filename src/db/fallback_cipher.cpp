/*
 * Derives a 32-byte key from two chained HMACs, then uses it to seal text into base64 and to open
 * it again. derive_key hashes the machine identifier first and mixes that digest with the key
 * file's secret, so a change in either one gives another key. open takes the result of derive_key
 * unchecked and reports its failure itself. Failures leave here as the credential kind.
 */
#include "db/fallback_cipher.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fstream>

#include "db/aes_gcm.hpp"
#include "db/key_secret.hpp"
#include "util/base64.hpp"
#include "util/os_error.hpp"
#include "util/utf8.hpp"

namespace kestrova::db::fallback {

namespace {

constexpr std::string_view machine_label = "kestrova secret store";

// Returns the raw digest, 32 bytes that may include NUL, not hexadecimal text; hence the explicit
// length.
std::string hmac_sha256(std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), out, &length);
    return std::string(reinterpret_cast<const char*>(out), length);
}

std::expected<std::string, DbError> machine_identifier(const std::vector<std::filesystem::path>& files) {
    // Holds the latest failure only; this first text survives when the list of files is empty.
    std::string reason = "no machine identifier file";
    for (const auto& file : files) {
        std::ifstream in(file);
        std::string id;
        if (!in || !std::getline(in, id)) {
            reason = file.string() + ": " + util::os_error_text(errno ? errno : ENOENT);
            continue;
        }
        // Only the first line counts as the identifier, so a file that starts with a blank line is
        // passed over for the next one.
        if (id.empty()) {
            reason = file.string() + ": empty";
            continue;
        }
        // Application-specific, so the raw machine id is never used as a key.
        return hmac_sha256(id, machine_label);
    }
    return std::unexpected(DbError::credential("machine id unavailable: " + reason));
}

}  // namespace

std::expected<Key, DbError> derive_key(const KeySources& sources) {
    auto machine = machine_identifier(sources.machine_id_files);
    if (!machine) return std::unexpected(machine.error());
    auto secret = read_key_secret(sources.key_file);
    if (!secret) return std::unexpected(DbError::credential("fallback key file unavailable: " + secret.error().text));
    const std::string mixed = hmac_sha256(*secret, *machine);
    // The secret is wiped as soon as it has been mixed in, before its string releases the memory.
    OPENSSL_cleanse(secret->data(), secret->size());
    Key key;
    // The SHA-256 digest is 32 bytes long and fills Key exactly; a longer digest would write past
    // the array.
    std::copy(mixed.begin(), mixed.end(), key.begin());
    return key;
}

std::expected<std::string, DbError> seal(const Key& key, std::string_view plain) {
    auto blob = aes_gcm::seal_framed(key, plain);
    if (!blob)
        return std::unexpected(DbError::credential(blob.error() == aes_gcm::SealFailure::no_random_bytes
                                                       ? "encrypt failed: no random bytes"
                                                       : "encrypt failed: the cipher refused the data"));
    return util::base64_encode(*blob);
}

std::expected<std::string, DbError> open(const std::expected<Key, DbError>& key, std::string_view copy) {
    auto blob = util::base64_decode(copy);
    if (!blob) return std::unexpected(DbError::credential("invalid blob: " + blob.error().message()));
    // Only rules out a blob that cannot hold the nonce: 11 bytes stop here, while 12 go on to
    // open_framed.
    if (blob->size() < aes_gcm::nonce_bytes) return std::unexpected(DbError::credential("blob too short"));
    // Checked after the blob, so a malformed copy reports its own fault even when no key could be
    // derived.
    if (!key) return std::unexpected(key.error());
    auto plain = aes_gcm::open_framed(*key, *blob);
    if (!plain) return std::unexpected(DbError::credential("decrypt failed: the data does not authenticate"));
    // seal accepts any bytes, so data that authenticates can still be something other than UTF-8.
    if (!utf8::is_valid(*plain)) return std::unexpected(DbError::credential(utf8::describe_invalid(*plain)));
    return std::move(*plain);
}

}  // namespace kestrova::db::fallback
