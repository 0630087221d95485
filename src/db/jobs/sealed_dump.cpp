#include "db/jobs/sealed_dump.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <semaphore>

#include "util/blocking_pool.hpp"

namespace kestrova::db::jobs::sealed {

namespace {

constexpr std::uint32_t argon2_passes = 3;
constexpr std::uint32_t argon2_memory_kib = 65536;
constexpr std::uint32_t argon2_lanes = 1;

std::counting_semaphore<2>& derivations() {
    static std::counting_semaphore<2> slots(2);
    return slots;
}

void wipe(Key& key) { OPENSSL_cleanse(key.data(), key.size()); }

}  // namespace

std::expected<Key, DbError> derive_key(std::string_view passphrase, std::span<const std::uint8_t> salt) {
    Key key{};
    derivations().acquire();
    int rc = argon2id_hash_raw(argon2_passes, argon2_memory_kib, argon2_lanes, passphrase.data(), passphrase.size(),
                               salt.data(), salt.size(), key.data(), key.size());
    derivations().release();
    if (rc != ARGON2_OK)
        return std::unexpected(DbError::driver("argon2 derive: " + std::string(argon2_error_message(rc))));
    return key;
}

std::expected<std::vector<std::uint8_t>, DbError> seal(std::span<const std::uint8_t> plain,
                                                       std::string_view passphrase) {
    std::vector<std::uint8_t> out(plain.size() + overhead_bytes);
    if (RAND_bytes(out.data(), static_cast<int>(salt_bytes + nonce_bytes)) != 1)
        return std::unexpected(DbError::driver("aes-gcm encrypt: no random bytes"));
    auto key = derive_key(passphrase, std::span(out.data(), salt_bytes));
    if (!key) return std::unexpected(key.error());
    std::uint8_t* nonce = out.data() + salt_bytes;
    std::uint8_t* cipher = nonce + nonce_bytes;
    const bool sealed = aes_gcm::encrypt(*key, std::span<const std::uint8_t, nonce_bytes>(nonce, nonce_bytes), plain,
                                         cipher, std::span<std::uint8_t, tag_bytes>(cipher + plain.size(), tag_bytes));
    wipe(*key);
    if (!sealed) return std::unexpected(DbError::driver("aes-gcm encrypt: aead::Error"));
    return out;
}

std::expected<std::vector<std::uint8_t>, DbError> open(std::span<const std::uint8_t> sealed,
                                                       std::string_view passphrase) {
    if (sealed.size() < overhead_bytes)
        return std::unexpected(DbError::driver("encrypted file too short to contain header"));
    auto key = derive_key(passphrase, sealed.first(salt_bytes));
    if (!key) return std::unexpected(key.error());
    const std::size_t n = sealed.size() - overhead_bytes;
    const auto nonce = sealed.subspan(salt_bytes).first<nonce_bytes>();
    const auto cipher = sealed.subspan(salt_bytes + nonce_bytes, n);
    std::vector<std::uint8_t> plain(n);
    const bool opened = aes_gcm::decrypt(*key, nonce, cipher, plain.data(),
                                         sealed.subspan(salt_bytes + nonce_bytes + n).first<tag_bytes>());
    wipe(*key);
    if (!opened) return std::unexpected(DbError::driver("aes-gcm decrypt: aead::Error"));
    return plain;
}

Task<std::expected<std::vector<std::uint8_t>, DbError>> seal_async(std::vector<std::uint8_t> plain,
                                                                   std::string passphrase) {
    co_return co_await util::run_blocking([&]() noexcept { return seal(plain, passphrase); });
}

Task<std::expected<std::vector<std::uint8_t>, DbError>> open_async(std::vector<std::uint8_t> sealed,
                                                                   std::string passphrase) {
    co_return co_await util::run_blocking([&]() noexcept { return open(sealed, passphrase); });
}

}  // namespace kestrova::db::jobs::sealed
