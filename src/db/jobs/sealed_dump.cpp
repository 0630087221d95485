/*
 * Encrypts a dump under a passphrase and opens it again. The sealed layout is salt, nonce, cipher
 * text and tag, written by write_sealed and cut apart by open, so the two must change together.
 * new_sealing_key draws the salt and nonce and derives the key with Argon2id; seal_file then
 * streams the dump in pieces, while open works on the whole file in memory. The _async variants
 * move the slow key derivation onto the blocking pool.
 */
#include "db/jobs/sealed_dump.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <semaphore>

#include "db/jobs/private_files.hpp"
#include "platform/fd.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::db::jobs::sealed {

namespace fs = std::filesystem;

namespace {

// The sealed file does not record these costs, so changing one yields another key and existing
// files no longer open.
constexpr std::uint32_t argon2_passes = 3;
constexpr std::uint32_t argon2_memory_kib = 65536;
constexpr std::uint32_t argon2_lanes = 1;

// At most two derivations run at once in the process; a third blocks its thread. At 65536 KiB
// each, that bounds their working memory to about 128 MiB.
std::counting_semaphore<2>& derivations() {
    static std::counting_semaphore<2> slots(2);
    return slots;
}

// Read and sealed at a time: few system calls, and no copy of a whole dump in memory.
constexpr std::size_t sealed_piece_bytes = 1024 * 1024;

// OPENSSL_cleanse is not optimised away, as a plain memset on a dying object may be.
void wipe(Key& key) { OPENSSL_cleanse(key.data(), key.size()); }

DbError cipher_refused() { return DbError::driver("aes-gcm encrypt: aead::Error"); }

std::unexpected<DbError> sealing_io_failure(int error) {
    return std::unexpected(DbError::io(std::error_code(error, std::system_category())));
}

bool write_sealed_bytes(int fd, std::span<const std::uint8_t> bytes) {
    return platform::write_all(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

std::expected<Key, DbError> derive_key(std::string_view passphrase, std::span<const std::uint8_t> salt) {
    Key key{};
    derivations().acquire();
    int rc = argon2id_hash_raw(argon2_passes, argon2_memory_kib, argon2_lanes, passphrase.data(), passphrase.size(),
                               salt.data(), salt.size(), key.data(), key.size());
    // Released before rc is tested, so that a failed derivation gives its slot back too.
    derivations().release();
    if (rc != ARGON2_OK)
        return std::unexpected(DbError::driver("argon2 derive: " + std::string(argon2_error_message(rc))));
    return key;
}

SealingKey::~SealingKey() { wipe(key); }

std::expected<SealingKey, DbError> new_sealing_key(std::string_view passphrase) {
    // Salt and nonce are fresh for each call. GCM loses its protection when a nonce repeats under
    // one key, so a SealingKey must seal one dump only.
    SealingKey sealing;
    if (RAND_bytes(sealing.salt.data(), static_cast<int>(salt_bytes)) != 1 ||
        RAND_bytes(sealing.nonce.data(), static_cast<int>(nonce_bytes)) != 1)
        return std::unexpected(DbError::driver("aes-gcm encrypt: no random bytes"));
    auto key = derive_key(passphrase, sealing.salt);
    if (!key) return std::unexpected(key.error());
    sealing.key = *key;
    // The key was copied, and the SealingKey's destructor wipes its own copy only.
    wipe(*key);
    return sealing;
}

namespace {

std::expected<void, DbError> write_sealed(int in, int out, const SealingKey& key) {
    auto encryptor = aes_gcm::PieceEncryptor::start(key.key, key.nonce);
    if (!encryptor) return std::unexpected(cipher_refused());
    // Salt and nonce go out unencrypted, as open needs them before it can decrypt.
    if (!write_sealed_bytes(out, key.salt) || !write_sealed_bytes(out, key.nonce)) return sealing_io_failure(errno);
    std::vector<std::uint8_t> plain(sealed_piece_bytes);
    std::vector<std::uint8_t> cipher(sealed_piece_bytes);
    for (;;) {
        // A read may return less than a full piece; GCM output is as long as its input, so
        // piece.size() bytes are written. A 2.5 MiB dump typically takes reads of 1, 1 and 0.5
        // MiB, then a zero that ends the loop.
        const ssize_t n = ::read(in, plain.data(), plain.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return sealing_io_failure(errno);
        if (n == 0) break;
        const auto piece = std::span(plain).first(static_cast<std::size_t>(n));
        if (!encryptor->update(piece, cipher.data())) return std::unexpected(cipher_refused());
        if (!write_sealed_bytes(out, std::span(cipher).first(piece.size()))) return sealing_io_failure(errno);
    }
    OPENSSL_cleanse(plain.data(), plain.size());
    std::array<std::uint8_t, tag_bytes> tag{};
    // The tag covers all the pieces and is known only after the last, hence its place at the end.
    if (!encryptor->finish(tag)) return std::unexpected(cipher_refused());
    if (!write_sealed_bytes(out, tag)) return sealing_io_failure(errno);
    return {};
}

}  // namespace

std::expected<void, DbError> seal_file(const fs::path& plain_file, const fs::path& output, const SealingKey& key) {
    platform::Fd in(::open(plain_file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return sealing_io_failure(errno);
    auto out = open_private_file(output, true);
    if (!out) return std::unexpected(DbError::io(out.error()));
    auto written = write_sealed(in.get(), out->get(), key);
    // Half a sealed file opens to nothing.
    if (!written) remove_quietly(output);
    return written;
}

std::expected<std::vector<std::uint8_t>, DbError> open(std::span<const std::uint8_t> sealed,
                                                       std::string_view passphrase) {
    if (sealed.size() < overhead_bytes)
        return std::unexpected(DbError::driver("encrypted file too short to contain header"));
    auto key = derive_key(passphrase, sealed.first(salt_bytes));
    if (!key) return std::unexpected(key.error());
    // An input of exactly overhead_bytes leaves n = 0, a sealed empty dump, which still goes
    // through the tag check.
    const std::size_t n = sealed.size() - overhead_bytes;
    const auto nonce = sealed.subspan(salt_bytes).first<nonce_bytes>();
    const auto cipher = sealed.subspan(salt_bytes + nonce_bytes, n);
    std::vector<std::uint8_t> plain(n);
    const bool opened = aes_gcm::decrypt(*key, nonce, cipher, plain.data(),
                                         sealed.subspan(salt_bytes + nonce_bytes + n).first<tag_bytes>());
    wipe(*key);
    // A wrong passphrase and altered bytes both end as a tag mismatch, so they give the same error
    // and no decrypted bytes are returned.
    if (!opened) return std::unexpected(DbError::driver("aes-gcm decrypt: aead::Error"));
    return plain;
}

Task<std::expected<SealingKey, DbError>> new_sealing_key_async(std::string passphrase) {
    // The by-value passphrase stays in this coroutine's frame while the pool thread uses it by
    // reference.
    co_return co_await util::run_blocking([&]() noexcept { return new_sealing_key(passphrase); });
}

Task<std::expected<std::vector<std::uint8_t>, DbError>> open_async(std::vector<std::uint8_t> sealed,
                                                                   std::string passphrase) {
    co_return co_await util::run_blocking([&]() noexcept { return open(sealed, passphrase); });
}

}  // namespace kestrova::db::jobs::sealed
