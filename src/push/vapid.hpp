#pragma once

// The Web Push application-server key pair: a P-256 key whose halves are
// kept as base64url texts without padding.

#include <expected>
#include <string>

namespace kestrova::push {

struct VapidKeyPair {
    // The uncompressed point 0x04 || x || y: 65 bytes, 87 characters.
    std::string public_key;
    // The scalar d, 32 bytes big-endian: 43 characters.
    std::string private_key;
};

// Why no key pair could be made.
struct PushError {
    enum class Kind { no_curve, random_source, out_of_memory, multiplication, encoding };
    Kind kind = Kind::no_curve;

    // "the P-256 curve is not available", "the system's random source failed", ...
    std::string message() const;
};

// A fresh pair from the system's secure random source; fails only when the
// random source or the curve arithmetic does.
std::expected<VapidKeyPair, PushError> generate_vapid_key_pair();

}  // namespace kestrova::push
