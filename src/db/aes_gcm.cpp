/*
 * Encrypts and decrypts with AES-256-GCM through OpenSSL's EVP calls, either into buffers the
 * caller supplies or as one framed string of nonce, ciphertext and tag. Whole-text encryption is a
 * single pass through the piecewise encryptor, whose order is start, any number of updates, then
 * finish. Sealing draws a random nonce per call, since a nonce must not repeat under one key, and
 * opening cuts the same frame apart again.
 */
#include "db/aes_gcm.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace kestrova::db::aes_gcm {

namespace {

// The cipher's message limit for one nonce.
constexpr std::uint64_t max_plain_bytes = 1ull << 36;
// EVP lengths are int: data goes in pieces below 2 GiB.
constexpr std::size_t piece_bytes = std::size_t{1} << 30;

// Freeing the context also clears the key material it holds.
struct CipherFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

using Update = int (*)(EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*, int);

// Runs `update` over `in` piece by piece; the bytes written to `out`, or none.
std::optional<std::size_t> feed(EVP_CIPHER_CTX* ctx, Update update, std::span<const unsigned char> in,
                                unsigned char* out) {
    // One offset serves both buffers because GCM writes a byte for each byte read. An input of 2.5
    // GiB takes three calls, of 1, 1 and 0.5 GiB; an empty one makes no call and gives 0.
    std::size_t done = 0;
    while (done < in.size()) {
        const int piece = static_cast<int>(std::min(in.size() - done, piece_bytes));
        int written = 0;
        if (update(ctx, out + done, &written, in.data() + done, piece) != 1) return std::nullopt;
        done += static_cast<std::size_t>(written);
    }
    return done;
}

}  // namespace

struct PieceEncryptor::Context {
    CipherPtr cipher;
    std::uint64_t plain_bytes = 0;
};

std::optional<PieceEncryptor> PieceEncryptor::start(const Key& key, std::span<const unsigned char, nonce_bytes> nonce) {
    CipherPtr cipher(EVP_CIPHER_CTX_new());
    // No nonce length is set because 12 bytes is this cipher's default in OpenSSL.
    if (!cipher || EVP_EncryptInit_ex(cipher.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1)
        return std::nullopt;
    return PieceEncryptor(std::make_unique<Context>(Context{std::move(cipher), 0}));
}

PieceEncryptor::PieceEncryptor(std::unique_ptr<Context> context) : context_(std::move(context)) {}
// Defaulted here, where Context is complete, as unique_ptr needs to delete it. A moved-from
// encryptor has no context and must not be updated or finished.
PieceEncryptor::PieceEncryptor(PieceEncryptor&&) noexcept = default;
PieceEncryptor& PieceEncryptor::operator=(PieceEncryptor&&) noexcept = default;
PieceEncryptor::~PieceEncryptor() = default;

bool PieceEncryptor::update(std::span<const unsigned char> plain, unsigned char* out) {
    // Counted before anything is encrypted, so a piece that crosses the limit leaves `out`
    // untouched, and the pieces after it are refused too.
    context_->plain_bytes += plain.size();
    if (context_->plain_bytes > max_plain_bytes) return false;
    return feed(context_->cipher.get(), EVP_EncryptUpdate, plain, out).has_value();
}

bool PieceEncryptor::finish(std::span<unsigned char, tag_bytes> tag) {
    // GCM writes nothing at the end: the buffer only satisfies the interface.
    unsigned char none[EVP_MAX_BLOCK_LENGTH];
    int final_bytes = 0;
    // The tag exists only once the final call has run, so the order of these two matters.
    return EVP_EncryptFinal_ex(context_->cipher.get(), none, &final_bytes) == 1 &&
           EVP_CIPHER_CTX_ctrl(context_->cipher.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_bytes), tag.data()) ==
               1;
}

bool encrypt(const Key& key, std::span<const unsigned char, nonce_bytes> nonce, std::span<const unsigned char> plain,
             unsigned char* out, std::span<unsigned char, tag_bytes> tag) {
    auto encryptor = PieceEncryptor::start(key, nonce);
    return encryptor && encryptor->update(plain, out) && encryptor->finish(tag);
}

bool decrypt(const Key& key, std::span<const unsigned char, nonce_bytes> nonce, std::span<const unsigned char> cipher,
             unsigned char* out, std::span<const unsigned char, tag_bytes> tag) {
    CipherPtr ctx(EVP_CIPHER_CTX_new());
    std::array<unsigned char, tag_bytes> expected_tag;
    // The control call takes a non-const pointer, hence a copy of the caller's tag.
    std::ranges::copy(tag, expected_tag.begin());
    std::optional<std::size_t> done;
    int final_bytes = 0;
    const bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
                    (done = feed(ctx.get(), EVP_DecryptUpdate, cipher, out)) &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_bytes),
                                        expected_tag.data()) == 1 &&
                    EVP_DecryptFinal_ex(ctx.get(), out + *done, &final_bytes) == 1;
    // The plain text is already in `out` before the final call checks the tag, so a failure at any
    // step wipes the full length.
    if (!ok) OPENSSL_cleanse(out, cipher.size());
    return ok;
}

std::expected<std::string, SealFailure> seal_framed(const Key& key, std::string_view plain) {
    // A 5-byte text gives 33 bytes: the nonce at 0 to 11, the ciphertext at 12 to 16 and the tag
    // at 17 to 32.
    std::string blob(nonce_bytes + plain.size() + tag_bytes, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(blob.data());
    if (RAND_bytes(bytes, nonce_bytes) != 1) return std::unexpected(SealFailure::no_random_bytes);
    const std::span<const unsigned char> in(reinterpret_cast<const unsigned char*>(plain.data()), plain.size());
    if (!encrypt(key, std::span<const unsigned char, nonce_bytes>(bytes, nonce_bytes), in, bytes + nonce_bytes,
                 std::span<unsigned char, tag_bytes>(bytes + nonce_bytes + plain.size(), tag_bytes)))
        return std::unexpected(SealFailure::refused);
    return blob;
}

std::optional<std::string> open_framed(const Key& key, std::string_view blob) {
    // Keeps the unsigned subtraction below from wrapping. Exactly 28 bytes is allowed and stands
    // for an empty text, which must still authenticate.
    if (blob.size() < nonce_bytes + tag_bytes) return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(blob.data());
    const std::size_t cipher_size = blob.size() - nonce_bytes - tag_bytes;
    std::string plain(cipher_size, '\0');
    if (!decrypt(key, std::span<const unsigned char, nonce_bytes>(bytes, nonce_bytes),
                 std::span(bytes + nonce_bytes, cipher_size), reinterpret_cast<unsigned char*>(plain.data()),
                 std::span<const unsigned char, tag_bytes>(bytes + nonce_bytes + cipher_size, tag_bytes)))
        return std::nullopt;
    return plain;
}

}  // namespace kestrova::db::aes_gcm
