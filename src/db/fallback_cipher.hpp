#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"

// The encrypted fallback copies of the secret store: AES-256-GCM under a key
// bound to this machine and to a random secret of this user's configuration
// folder, so a copy taken from the settings alone opens nowhere.
namespace kestrova::db::fallback {

using Key = std::array<unsigned char, 32>;

struct KeySources {
    // 32 random bytes, made (0600) on first use.
    std::filesystem::path key_file;
    // The machine's identifier files, first readable one wins.
    std::vector<std::filesystem::path> machine_id_files;
};

// HMAC-SHA256 of this machine's identifier for the program's label, under the
// key file's secret. Never stored.
std::expected<Key, DbError> derive_key(const KeySources& sources);

// Base64 of a fresh 12-byte nonce, the ciphertext and the 16-byte tag.
std::expected<std::string, DbError> seal(const Key& key, std::string_view plain);

// The text sealed in `copy`; the errors carry the failing step ("invalid blob: ",
// "blob too short", "decrypt failed: ", or the UTF-8 check's message).
std::expected<std::string, DbError> open(const std::expected<Key, DbError>& key, std::string_view copy);

}  // namespace kestrova::db::fallback
