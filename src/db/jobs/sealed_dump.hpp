#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/aes_gcm.hpp"
#include "db/error.hpp"
#include "util/awaitable.hpp"

// Dumps sealed under a passphrase: a 16-byte salt, a 12-byte nonce, the dump
// encrypted with AES-256-GCM and its 16-byte tag. The key is Argon2id (64 MiB,
// 3 passes, 1 lane) of the passphrase's bytes and the salt; nothing else is
// stored, so a file is taken as sealed only because a passphrase comes with it.
namespace kestrova::db::jobs::sealed {

inline constexpr std::size_t salt_bytes = 16;
inline constexpr std::size_t nonce_bytes = aes_gcm::nonce_bytes;
inline constexpr std::size_t tag_bytes = aes_gcm::tag_bytes;
inline constexpr std::size_t overhead_bytes = salt_bytes + nonce_bytes + tag_bytes;

using Key = aes_gcm::Key;

// Driver-kind failures: "argon2 derive: ...".
std::expected<Key, DbError> derive_key(std::string_view passphrase, std::span<const std::uint8_t> salt);

// What a sealed file begins with, and the key it is sealed under.
struct SealingKey {
    std::array<std::uint8_t, salt_bytes> salt{};
    std::array<std::uint8_t, nonce_bytes> nonce{};
    Key key{};
    ~SealingKey();
};

// A fresh salt and nonce and the passphrase's key under that salt; "aes-gcm
// encrypt: no random bytes" when none can be drawn. Blocking: Argon2id.
std::expected<SealingKey, DbError> new_sealing_key(std::string_view passphrase);

// Writes `plain_file` sealed to `output` (a 0600 file, replaced), reading it a
// piece at a time; "aes-gcm encrypt: ..." when the cipher refuses, an I/O
// error when a file cannot be read or written. Blocking.
std::expected<void, DbError> seal_file(const std::filesystem::path& plain_file, const std::filesystem::path& output,
                                       const SealingKey& key);

// The plain bytes; "encrypted file too short to contain header" below 44
// bytes, "aes-gcm decrypt: ..." for a wrong passphrase or a damaged file.
std::expected<std::vector<std::uint8_t>, DbError> open(std::span<const std::uint8_t> sealed,
                                                       std::string_view passphrase);

// new_sealing_key and open on the blocking pool, at most two key derivations
// at once (each holds 64 MiB).
Task<std::expected<SealingKey, DbError>> new_sealing_key_async(std::string passphrase);
Task<std::expected<std::vector<std::uint8_t>, DbError>> open_async(std::vector<std::uint8_t> sealed,
                                                                   std::string passphrase);

}  // namespace kestrova::db::jobs::sealed
