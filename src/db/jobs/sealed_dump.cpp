#include "db/jobs/sealed_dump.hpp"

#include <argon2.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <semaphore>

#include "util/blocking_pool.hpp"

namespace kestrova::db::jobs::sealed {

namespace {

constexpr std::uint32_t argon2_passes = 3;
constexpr std::uint32_t argon2_memory_kib = 65536;
constexpr std::uint32_t argon2_lanes = 1;
// The cipher's message limit for one nonce: 2^36 bytes.
constexpr std::uint64_t max_plain_bytes = 1ull << 36;

std::counting_semaphore<2>& derivations() {
    static std::counting_semaphore<2> slots(2);
    return slots;
}

struct CipherContext {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx{EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free};
};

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
    auto fail = [&key] {
        wipe(*key);
        return std::unexpected(DbError::driver("aes-gcm encrypt: aead::Error"));
    };
    if (plain.size() > max_plain_bytes) return fail();
    CipherContext c;
    const std::uint8_t* nonce = out.data() + salt_bytes;
    std::uint8_t* cipher = out.data() + salt_bytes + nonce_bytes;
    if (!c.ctx || EVP_EncryptInit_ex(c.ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce_bytes), nullptr) != 1 ||
        EVP_EncryptInit_ex(c.ctx.get(), nullptr, nullptr, key->data(), nonce) != 1)
        return fail();
    // EVP lengths are int: feed the dump in pieces below 2 GiB.
    std::size_t done = 0;
    while (done < plain.size()) {
        int piece = static_cast<int>(std::min<std::size_t>(plain.size() - done, 1u << 30));
        int written = 0;
        if (EVP_EncryptUpdate(c.ctx.get(), cipher + done, &written, plain.data() + done, piece) != 1) return fail();
        done += static_cast<std::size_t>(written);
    }
    int final_bytes = 0;
    if (EVP_EncryptFinal_ex(c.ctx.get(), cipher + done, &final_bytes) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_bytes), cipher + plain.size()) != 1)
        return fail();
    wipe(*key);
    return out;
}

std::expected<std::vector<std::uint8_t>, DbError> open(std::span<const std::uint8_t> sealed,
                                                       std::string_view passphrase) {
    if (sealed.size() < overhead_bytes)
        return std::unexpected(DbError::driver("encrypted file too short to contain header"));
    auto key = derive_key(passphrase, sealed.first(salt_bytes));
    if (!key) return std::unexpected(key.error());
    auto fail = [&key] {
        wipe(*key);
        return std::unexpected(DbError::driver("aes-gcm decrypt: aead::Error"));
    };
    const std::size_t n = sealed.size() - overhead_bytes;
    const std::uint8_t* nonce = sealed.data() + salt_bytes;
    const std::uint8_t* cipher = nonce + nonce_bytes;
    std::vector<std::uint8_t> plain(n);
    CipherContext c;
    if (!c.ctx || EVP_DecryptInit_ex(c.ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce_bytes), nullptr) != 1 ||
        EVP_DecryptInit_ex(c.ctx.get(), nullptr, nullptr, key->data(), nonce) != 1)
        return fail();
    std::size_t done = 0;
    while (done < n) {
        int piece = static_cast<int>(std::min<std::size_t>(n - done, 1u << 30));
        int written = 0;
        if (EVP_DecryptUpdate(c.ctx.get(), plain.data() + done, &written, cipher + done, piece) != 1) return fail();
        done += static_cast<std::size_t>(written);
    }
    std::array<std::uint8_t, tag_bytes> tag{};
    std::copy_n(cipher + n, tag_bytes, tag.begin());
    int final_bytes = 0;
    if (EVP_CIPHER_CTX_ctrl(c.ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_bytes), tag.data()) != 1 ||
        EVP_DecryptFinal_ex(c.ctx.get(), plain.data() + done, &final_bytes) != 1) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return fail();
    }
    wipe(*key);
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
