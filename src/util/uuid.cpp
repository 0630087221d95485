/*
 * Draws bytes from the kernel and forms them into version-4 UUID text.
 */
#include "util/uuid.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "util/logger.hpp"
#include "util/os_error.hpp"

namespace kestrova::util {

void random_bytes(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        // getrandom may deliver fewer bytes than asked, so the loop goes on behind those already
        // filled.
        ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
        if (n < 0) {
            // A signal interrupted the call before it delivered a byte; nothing is lost by asking
            // again.
            if (errno == EINTR) continue;
            logging::get("kestrova::util")->error("getrandom failed: " + os_error_text(errno));
            std::abort();
        }
        filled += static_cast<std::size_t>(n);
    }
}

std::string uuid_v4() {
    std::array<std::uint8_t, 16> bytes;
    random_bytes(bytes);
    // Only the high four bits are replaced: 0xAB becomes 0x4B.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant

    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before these bytes give groups of 8, 4, 4, 4 and 12 digits, 36 characters in
        // all.
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(hex[bytes[i] >> 4]);
        text.push_back(hex[bytes[i] & 0x0f]);
    }
    return text;
}

}  // namespace kestrova::util
