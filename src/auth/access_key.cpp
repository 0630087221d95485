/*
 * Turns an access key into a salted Argon2id string and later checks a key against such a string.
 * hash_key() draws a salt, hashes, and writes out the parameters it used; verify_key() parses them
 * back, repeats the computation with them and compares the outputs. The two task functions run
 * this work on the blocking pool. new_session_secret() stands apart and shares only the random
 * source.
 */
#include "auth/access_key.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "util/base64.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::auth {

namespace {

// Used for new hashes and also for an m, t or p left out of a stored string, so a change here
// alters how such shortened strings are verified.
constexpr std::uint32_t default_memory_kib = 19456;
constexpr std::uint32_t default_passes = 2;
constexpr std::uint32_t default_lanes = 1;
constexpr std::size_t salt_bytes = 16;
constexpr std::size_t output_bytes = 32;

struct PhcHash {
    argon2_type type = Argon2_id;
    std::uint32_t version = ARGON2_VERSION_13;
    std::uint32_t memory_kib = default_memory_kib;
    std::uint32_t passes = default_passes;
    std::uint32_t lanes = default_lanes;
    std::string data;  // associated data
    std::string salt;
    std::string output;
};

// Returns at least one part, even for empty text, which lets parse_phc() take fields.front()
// unchecked. The parts point into the caller's text.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto at = s.find(sep);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return parts;
        s.remove_prefix(at + 1);
    }
}

std::optional<std::uint32_t> decimal(std::string_view s) {
    std::uint32_t value = 0;
    // The largest 32-bit value, 4294967295, has ten digits; from_chars refuses a ten-digit number
    // above it, and the check of `end` refuses trailing characters, as in "12x".
    if (s.empty() || s.size() > 10) return std::nullopt;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

std::optional<std::string> b64(std::string_view s) {
    auto bytes = util::base64_decode(s, util::Base64Padding::none);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

// Pairs may come in any order, but an unknown or repeated name fails the whole string. Names left
// out keep the values already in `hash`, which may be partly filled when this returns false.
bool read_parameters(std::string_view text, PhcHash& hash) {
    bool seen[5] = {};
    for (auto pair : split(text, ',')) {
        auto eq = pair.find('=');
        if (eq == std::string_view::npos) return false;
        auto name = pair.substr(0, eq);
        auto value = pair.substr(eq + 1);
        int slot = name == "m" ? 0 : name == "t" ? 1 : name == "p" ? 2 : name == "keyid" ? 3 : name == "data" ? 4 : -1;
        if (slot < 0 || seen[slot]) return false;
        seen[slot] = true;
        if (slot < 3) {
            auto number = decimal(value);
            if (!number) return false;
            (slot == 0 ? hash.memory_kib : slot == 1 ? hash.passes : hash.lanes) = *number;
        } else {
            auto bytes = b64(value);
            if (!bytes || bytes->size() > (slot == 3 ? 8u : 32u)) return false;
            // The key id names a secret key, and no secret is used; the data is hashed along.
            if (slot == 4) hash.data = std::move(*bytes);
        }
    }
    return true;
}

// "$<id>[$v=<version>][$<params>]$<salt>$<output>"
std::optional<PhcHash> parse_phc(std::string_view text) {
    if (!text.starts_with('$')) return std::nullopt;
    // "$argon2id$v=19$m=19456,t=2,p=1$S$H" gives five fields. The version moves `next` from 1 to
    // 2, which leaves three: the parameters, then salt and output. With neither version nor
    // parameters there are three fields, and the two after the id are salt and output.
    auto fields = split(text.substr(1), '$');
    PhcHash hash;
    const auto id = fields.front();
    if (id == "argon2id")
        hash.type = Argon2_id;
    else if (id == "argon2i")
        hash.type = Argon2_i;
    else if (id == "argon2d")
        hash.type = Argon2_d;
    else
        return std::nullopt;
    std::size_t next = 1;
    if (next < fields.size() && fields[next].starts_with("v=")) {
        auto version = decimal(fields[next].substr(2));
        if (!version || (*version != ARGON2_VERSION_10 && *version != ARGON2_VERSION_13)) return std::nullopt;
        hash.version = *version;
        ++next;
    }
    // Parameters are present when two fields (salt and output) still follow.
    if (fields.size() - next == 3) {
        if (!read_parameters(fields[next], hash)) return std::nullopt;
        ++next;
    }
    if (fields.size() - next != 2) return std::nullopt;
    auto salt = b64(fields[next]);
    auto output = b64(fields[next + 1]);
    if (!salt || !output || salt->empty() || output->size() < 10 || output->size() > 64) return std::nullopt;
    hash.salt = std::move(*salt);
    hash.output = std::move(*output);
    return hash;
}

}  // namespace

std::string AuthError::message() const {
    if (kind == Kind::random_source) return "the system's random source failed";
    return std::string("Argon2 hashing failed: ") + argon2_error_message(argon2_code);
}

std::expected<std::string, AuthError> hash_key(std::string_view key) {
    unsigned char salt[salt_bytes];
    if (RAND_bytes(salt, sizeof salt) != 1) return std::unexpected(AuthError{AuthError::Kind::random_source});
    unsigned char output[output_bytes];
    int rc = argon2id_hash_raw(default_passes, default_memory_kib, default_lanes, key.data(), key.size(), salt,
                               sizeof salt, output, sizeof output);
    if (rc != ARGON2_OK) return std::unexpected(AuthError{AuthError::Kind::argon2, rc});
    auto text = [](const unsigned char* bytes, std::size_t size) {
        return util::base64_encode(std::string_view(reinterpret_cast<const char*>(bytes), size),
                                   util::Base64Padding::none);
    };
    // The literal v=19 must name the version argon2id_hash_raw() computes with, or verify_key()
    // would repeat the hash under another one and not match.
    return "$argon2id$v=19$m=" + std::to_string(default_memory_kib) + ",t=" + std::to_string(default_passes) +
           ",p=" + std::to_string(default_lanes) + "$" + text(salt, sizeof salt) + "$" + text(output, sizeof output);
}

bool verify_key(std::string_view key, std::string_view phc) {
    auto hash = parse_phc(phc);
    if (!hash) return false;
    // Argon2 mixes the output length into the hash, so exactly the stored length has to be asked
    // for; a longer output cut short would not match.
    std::string computed(hash->output.size(), '\0');
    argon2_context ctx{};
    ctx.out = reinterpret_cast<std::uint8_t*>(computed.data());
    ctx.outlen = static_cast<std::uint32_t>(computed.size());
    ctx.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(key.data()));
    ctx.pwdlen = static_cast<std::uint32_t>(key.size());
    ctx.salt = reinterpret_cast<std::uint8_t*>(hash->salt.data());
    ctx.saltlen = static_cast<std::uint32_t>(hash->salt.size());
    ctx.ad = hash->data.empty() ? nullptr : reinterpret_cast<std::uint8_t*>(hash->data.data());
    ctx.adlen = static_cast<std::uint32_t>(hash->data.size());
    ctx.t_cost = hash->passes;
    ctx.m_cost = hash->memory_kib;
    ctx.lanes = hash->lanes;
    ctx.threads = 1;  // lanes are computed one after the other on this blocking thread
    ctx.version = hash->version;
    // The default flags don't clear the password buffer, so the key behind the const_cast isn't
    // written to.
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    // argon2_ctx refuses parameters outside Argon2's limits (memory under 8 KiB
    // per lane, no passes, no or too many lanes, a salt under 8 bytes).
    if (argon2_ctx(&ctx, hash->type) != ARGON2_OK) return false;
    // Takes the same time wherever the bytes differ, so the duration doesn't tell how much of the
    // output matched.
    return CRYPTO_memcmp(computed.data(), hash->output.data(), computed.size()) == 0;
}

Task<std::expected<std::string, AuthError>> hash_key_task(std::string key) {
    // The lambda may refer to `key` because it is a by-value parameter, kept in the coroutine
    // frame until the awaited work is done. With noexcept, an exception such as a failed
    // allocation ends the process.
    co_return co_await util::run_blocking([&key]() noexcept { return hash_key(key); });
}

Task<bool> verify_key_task(std::string key, std::string phc) {
    co_return co_await util::run_blocking([&]() noexcept { return verify_key(key, phc); });
}

std::string new_session_secret() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();  // no secure randomness: never hand out a guessable secret
    static constexpr char hex[] = "0123456789abcdef";
    std::string secret;
    for (unsigned char b : bytes) {
        // High half first: 0x4f becomes "4f".
        secret.push_back(hex[b >> 4]);
        secret.push_back(hex[b & 0x0f]);
    }
    return secret;
}

}  // namespace kestrova::auth
