#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "util/awaitable.hpp"

namespace kestrova::auth {

// The access key is kept only as an Argon2id hash in PHC string form:
// "$argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>" (16-byte random salt,
// 32-byte output, unpadded standard Base64). Both operations fill 19 MiB and
// take tens of milliseconds: run them on the blocking pool (the tasks below).

// Why no hash of a key could be made.
struct AuthError {
    enum class Kind { random_source, argon2 };
    Kind kind = Kind::random_source;
    int argon2_code = 0;  // Argon2's result code of Kind::argon2

    // "the system's random source failed", "Argon2 hashing failed: " and Argon2's text.
    std::string message() const;
};

// A fresh hash of the key's bytes.
std::expected<std::string, AuthError> hash_key(std::string_view key);

// True when `key` matches the PHC string, read tolerantly: argon2id, argon2i
// or argon2d; version 16 or 19 (19 when missing); m, t and p defaulting to
// 19456, 2 and 1; optional keyid and data; a 10- to 64-byte output. A string
// that does not parse, or has parameters outside Argon2's limits, matches no key.
bool verify_key(std::string_view key, std::string_view phc);

Task<std::expected<std::string, AuthError>> hash_key_task(std::string key);
Task<bool> verify_key_task(std::string key, std::string phc);

// A new session secret: 32 random bytes as 64 lower-case hex digits.
std::string new_session_secret();

}  // namespace kestrova::auth
