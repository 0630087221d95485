#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// AES-256-GCM with a 12-byte nonce and a 16-byte tag: the one cipher of the
// stored secrets (the secret store's fallback copies, the jump-host password)
// and of the sealed dumps. Each caller keeps its own key and its own texts.
namespace kestrova::db::aes_gcm {

inline constexpr std::size_t nonce_bytes = 12;
inline constexpr std::size_t tag_bytes = 16;

using Key = std::array<unsigned char, 32>;

// Encrypts a text that comes in pieces (a dump read from its file): the
// pieces' ciphertexts in order and the tag are those `encrypt` gives for the
// whole text.
class PieceEncryptor {
public:
    // Nothing when the cipher cannot be set up.
    static std::optional<PieceEncryptor> start(const Key& key, std::span<const unsigned char, nonce_bytes> nonce);
    PieceEncryptor(PieceEncryptor&&) noexcept;
    PieceEncryptor& operator=(PieceEncryptor&&) noexcept;
    ~PieceEncryptor();

    // Writes the ciphertext of `plain` to `out` (as long as `plain`). False
    // when the cipher refuses, as it does past 2^36 bytes in all.
    bool update(std::span<const unsigned char> plain, unsigned char* out);
    // Writes the tag of the whole text; nothing may follow.
    bool finish(std::span<unsigned char, tag_bytes> tag);

private:
    struct Context;
    explicit PieceEncryptor(std::unique_ptr<Context> context);
    std::unique_ptr<Context> context_;
};

// Writes the ciphertext of `plain` to `out` (as long as `plain`) and the tag to
// `tag`. False when the cipher refuses, as it does past 2^36 bytes.
bool encrypt(const Key& key, std::span<const unsigned char, nonce_bytes> nonce, std::span<const unsigned char> plain,
             unsigned char* out, std::span<unsigned char, tag_bytes> tag);

// Writes the plain text of `cipher` to `out` (as long as `cipher`). False, with
// `out` wiped, when the data does not authenticate under `key`.
bool decrypt(const Key& key, std::span<const unsigned char, nonce_bytes> nonce, std::span<const unsigned char> cipher,
             unsigned char* out, std::span<const unsigned char, tag_bytes> tag);

enum class SealFailure { no_random_bytes, refused };

// A fresh nonce, the ciphertext and the tag, in that order.
std::expected<std::string, SealFailure> seal_framed(const Key& key, std::string_view plain);

// The plain text of a framed blob; none when it is shorter than a nonce and a
// tag or does not authenticate.
std::optional<std::string> open_framed(const Key& key, std::string_view blob);

}  // namespace kestrova::db::aes_gcm
