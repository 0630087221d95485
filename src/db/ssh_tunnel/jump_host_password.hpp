#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"

// The stored form of the jump-host password: Base64 of a fresh 12-byte nonce
// and the AES-256-GCM ciphertext with its tag. The key mixes this machine's
// identifier with a random secret kept 0600 in the configuration folder, so a
// copy of the settings alone opens nowhere.
namespace kestrova::db::ssh_tunnel {

struct CredentialKeySources {
    // 32 random bytes, made on first use.
    std::filesystem::path key_file;
    // The machine's identifier files, first readable one wins.
    std::vector<std::filesystem::path> machine_id_files;
    // Used when no identifier file can be read.
    std::string fallback_machine_id = "kestrova-fallback-machine-id";

    // The configuration folder's key file and the system's identifier files.
    static CredentialKeySources system();
};

class JumpHostPassword {
public:
    explicit JumpHostPassword(CredentialKeySources sources) : sources_(std::move(sources)) {}

    // Credential-kind failures: "Encryption failed: " and the reason.
    std::expected<std::string, DbError> encrypt(std::string_view password) const;
    // Credential-kind failures: "Base64 decode failed: ", "Encrypted data too
    // short", "Decryption failed — credentials need to be re-entered" or
    // "UTF-8 decode failed: ".
    std::expected<std::string, DbError> decrypt(std::string_view stored) const;

private:
    CredentialKeySources sources_;
};

}  // namespace kestrova::db::ssh_tunnel
