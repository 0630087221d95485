/*
 * Makes a P-256 key pair with OpenSSL: random bytes become the private scalar d, the curve's base
 * point is multiplied by d, and both halves leave as base64url texts. Allocated OpenSSL objects
 * are held by smart pointers, so early returns free them. Failures come back as a PushError kind,
 * which message() turns into text.
 */
#include "push/vapid.hpp"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>

#include <array>
#include <memory>

#include "util/base64.hpp"

namespace kestrova::push {

namespace {

struct GroupFree {
    void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
struct PointFree {
    void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
// BN_clear_free wipes the number before freeing it, since this deleter serves the private scalar.
struct BnFree {
    void operator()(BIGNUM* n) const { BN_clear_free(n); }
};
using Group = std::unique_ptr<EC_GROUP, GroupFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;
using Bignum = std::unique_ptr<BIGNUM, BnFree>;

Group p256() { return Group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1)); }

std::expected<std::string, PushError> encoded_public_point(const EC_GROUP* group, const BIGNUM* d) {
    Point point(EC_POINT_new(group));
    // With the last operands null this computes d times the curve's generator.
    if (!point || EC_POINT_mul(group, point.get(), d, nullptr, nullptr, nullptr) != 1)
        return std::unexpected(PushError{PushError::Kind::multiplication});
    std::array<unsigned char, 65> bytes{};
    if (EC_POINT_point2oct(group, point.get(), POINT_CONVERSION_UNCOMPRESSED, bytes.data(), bytes.size(), nullptr) !=
        bytes.size())
        return std::unexpected(PushError{PushError::Kind::encoding});
    return util::base64url_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

std::string PushError::message() const {
    switch (kind) {
    case Kind::no_curve: return "the P-256 curve is not available";
    case Kind::random_source: return "the system's random source failed";
    case Kind::out_of_memory: return "out of memory";
    case Kind::multiplication: return "the P-256 multiplication failed";
    case Kind::encoding: return "the P-256 point could not be encoded";
    }
    return "the key pair could not be made";
}

std::expected<VapidKeyPair, PushError> generate_vapid_key_pair() {
    auto group = p256();
    if (!group) return std::unexpected(PushError{PushError::Kind::no_curve});
    // Borrowed from the group, so it must not be freed and the group must outlive it.
    const BIGNUM* order = EC_GROUP_get0_order(group.get());
    std::array<unsigned char, 32> scalar{};
    Bignum d;
    // Drawn by rejection, so that d is uniform in 1..n-1.
    for (;;) {
        if (RAND_bytes(scalar.data(), static_cast<int>(scalar.size())) != 1)
            return std::unexpected(PushError{PushError::Kind::random_source});
        // The bytes are read as big-endian; reset frees the previous candidate.
        d.reset(BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), nullptr));
        if (!d) return std::unexpected(PushError{PushError::Kind::out_of_memory});
        if (BN_cmp(d.get(), order) < 0 && !BN_is_zero(d.get())) break;
    }
    auto public_key = encoded_public_point(group.get(), d.get());
    if (!public_key) return std::unexpected(public_key.error());
    // The private half is encoded from the buffer rather than from d, because a plain BIGNUM
    // export drops leading zero bytes and the text must cover all 32.
    VapidKeyPair pair{std::move(*public_key),
                      util::base64url_encode(std::string_view(reinterpret_cast<const char*>(scalar.data()), 32))};
    // Comes after the encoding, which still reads this buffer.
    OPENSSL_cleanse(scalar.data(), scalar.size());
    return pair;
}

}  // namespace kestrova::push
