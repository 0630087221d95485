/*
 * Splits a WebSocket byte stream into steps and checks it on the way, without gathering whole
 * messages. FrameReader::next either starts a frame or goes on with the payload of the one under
 * way, as payload_left_ tells. A data frame yields a step for its header and then one for each
 * piece of payload, while a control frame yields a single step once it is there in full. An empty
 * step means that more bytes are needed. The caller has to move past the bytes a step counts
 * before calling next again, as the reader's state has already moved on.
 */
#include "http/frame_reader.hpp"

#include <algorithm>
#include <cstring>

namespace kestrova::http::frames {

namespace {

constexpr std::size_t max_control_payload = 125;

bool known_opcode(std::uint8_t code) { return code <= 0x2 || (code >= 0x8 && code <= 0xA); }

// Codes a close frame may carry (RFC 6455, 7.4; 1012 and 1013 as registered since).
bool allowed_close_code(std::uint16_t code) {
    // 1004 to 1006 fall between the ranges and are refused, as they must not appear in a frame.
    if (code >= 1000 && code <= 1003) return true;
    if (code >= 1007 && code <= 1013) return true;
    return code >= 3000 && code <= 4999;
}

// Most significant byte first: 0x01 0x00 gives 256. At most 8 bytes fit the result.
std::uint64_t big_endian(std::span<const std::uint8_t> bytes) {
    std::uint64_t value = 0;
    for (auto byte : bytes) value = value << 8 | byte;
    return value;
}

Step failed(Failure failure) { return Step{Step::Kind::fail, 0, {}, failure}; }

// The header at the start of `bytes`, or nothing while it is incomplete.
// Only what an endpoint refuses whatever came before is checked here.
std::optional<FrameHeader> read_header(std::span<const std::uint8_t> bytes, std::optional<Failure>& failure) {
    // An empty result with `failure` unset means the header is incomplete; with it set, the frame
    // is refused.
    if (bytes.size() < 2) return std::nullopt;
    FrameHeader header;
    header.fin = (bytes[0] & 0x80) != 0;
    const std::uint8_t code = bytes[0] & 0x0F;
    header.opcode = static_cast<Opcode>(code);
    const bool masked = (bytes[1] & 0x80) != 0;
    const std::uint8_t length = bytes[1] & 0x7F;
    // No extension was agreed, so every reserved bit must be clear.
    if ((bytes[0] & 0x70) != 0 || !known_opcode(code)) {
        failure = Failure::protocol_error;
        return std::nullopt;
    }
    // 126 and 127 are markers for a length that follows in 2 or 8 bytes. A masked frame marked 126
    // thus has a header of 2 + 2 + 4 = 8 bytes.
    std::size_t length_bytes = length == 126 ? 2 : length == 127 ? 8 : 0;
    header.header_bytes = 2 + length_bytes + (masked ? 4 : 0);
    if (bytes.size() < header.header_bytes) return std::nullopt;
    header.payload_bytes = length_bytes == 0 ? length : big_endian(bytes.subspan(2, length_bytes));
    // A length must take the shortest form, and the longest has its top bit clear.
    const bool shortest = length_bytes == 0 || (length_bytes == 2 && header.payload_bytes >= 126) ||
                          (length_bytes == 8 && header.payload_bytes > 0xFFFF && header.payload_bytes >> 63 == 0);
    // A length of 125 sent in 2 bytes is refused, and so is 65535 sent in 8. The bound on control
    // frames also bounds what begin_frame waits for: at most 2 + 4 + 125 = 131 bytes.
    if (!shortest || (header.is_control() && (!header.fin || header.payload_bytes > max_control_payload))) {
        failure = Failure::protocol_error;
        return std::nullopt;
    }
    if (masked) {
        MaskKey key;
        std::memcpy(key.data(), bytes.data() + 2 + length_bytes, key.size());
        header.mask = key;
    }
    return header;
}

}  // namespace

// `offset` is the place of the first byte within its frame's payload, so a payload can be masked
// in pieces. With offset 5 and 20 bytes, 3 go singly up to offset 8, then two words of 8, then the
// last one singly.
void apply_mask(std::span<std::uint8_t> bytes, const MaskKey& key, std::uint64_t offset) {
    std::size_t i = 0;
    // Eight bytes at a time once the key lines up with the start.
    for (; i < bytes.size() && (offset + i) % 4 != 0; ++i) bytes[i] ^= key[(offset + i) % 4];
    std::uint64_t wide;
    std::uint8_t pattern[8];
    for (std::size_t k = 0; k < 8; ++k) pattern[k] = key[k % 4];
    std::memcpy(&wide, pattern, 8);
    for (; bytes.size() - i >= 8; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        word ^= wide;
        std::memcpy(bytes.data() + i, &word, 8);
    }
    for (; i < bytes.size(); ++i) bytes[i] ^= key[(offset + i) % 4];
}

// Expects the payload already unmasked. An empty one is a valid close without a status, but a
// single byte cannot hold a code; 0x03 0xE8 reads as 1000. `status` stays empty on failure.
std::optional<Failure> check_close(std::span<const std::uint8_t> payload, std::optional<CloseStatus>& status) {
    status.reset();
    if (payload.empty()) return std::nullopt;
    if (payload.size() == 1) return Failure::protocol_error;
    const auto code = static_cast<std::uint16_t>(payload[0] << 8 | payload[1]);
    const std::string reason(payload.begin() + 2, payload.end());
    if (!allowed_close_code(code) || !utf8::is_valid(reason)) return Failure::protocol_error;
    status = CloseStatus{code, reason};
    return std::nullopt;
}

std::string close_frame(const std::optional<CloseStatus>& status, const std::optional<MaskKey>& key) {
    std::string payload;
    if (status) {
        payload.push_back(static_cast<char>(status->code >> 8));
        payload.push_back(static_cast<char>(status->code & 0xFF));
        // The code takes 2 of the 125 bytes, leaving 123 for the reason; the size then fits the
        // 7-bit length below.
        payload += std::string_view(status->reason).substr(0, max_control_payload - 2);
    }
    std::string frame{static_cast<char>(0x80 | static_cast<std::uint8_t>(Opcode::close)),
                      static_cast<char>((key ? 0x80 : 0) | payload.size())};
    if (key) {
        frame.append(reinterpret_cast<const char*>(key->data()), key->size());
        apply_mask(std::span(reinterpret_cast<std::uint8_t*>(payload.data()), payload.size()), *key, 0);
    }
    return frame + payload;
}

Step FrameReader::next(std::span<std::uint8_t> bytes) {
    if (bytes.empty()) return Step{};
    return payload_left_ > 0 ? take_payload(bytes) : begin_frame(bytes);
}

Step FrameReader::begin_frame(std::span<std::uint8_t> bytes) {
    std::optional<Failure> failure;
    const auto header = read_header(bytes, failure);
    if (failure) return failed(*failure);
    if (!header) return Step{};
    // Frames from a client must be masked, and those from a server must not be.
    if (header->mask.has_value() != from_client_) return failed(Failure::protocol_error);
    // Handled apart from data frames, so a control frame between the fragments of a message leaves
    // the message's state alone.
    if (header->is_control()) {
        const std::size_t frame_bytes = header->header_bytes + header->payload_bytes;
        if (bytes.size() < frame_bytes) return Step{};
        const auto kind = header->opcode == Opcode::close ? Step::Kind::close : Step::Kind::pass;
        return Step{kind, frame_bytes, *header, {}};
    }
    if (auto refused = begin_data_frame(*header)) return failed(*refused);
    return Step{Step::Kind::pass, header->header_bytes, *header, {}};
}

std::optional<Failure> FrameReader::begin_data_frame(const FrameHeader& header) {
    const bool continuation = header.opcode == Opcode::continuation;
    // A continuation needs an open message, and a new message may not begin inside one.
    if (continuation != in_message_) return Failure::protocol_error;
    if (!continuation) {
        text_ = header.opcode == Opcode::text;
        message_bytes_ = 0;
    }
    if (limits_.max_frame_bytes != 0 && header.payload_bytes > limits_.max_frame_bytes) return Failure::too_big;
    // Subtracting avoids an overflow in the sum, and message_bytes_ never exceeds a limit that is
    // set. With a limit of 100 and 60 bytes so far, 40 more pass and 41 do not.
    if (limits_.max_message_bytes != 0 && header.payload_bytes > limits_.max_message_bytes - message_bytes_)
        return Failure::too_big;
    message_bytes_ += header.payload_bytes;
    in_message_ = !header.fin;
    final_frame_ = header.fin;
    payload_left_ = header.payload_bytes;
    payload_offset_ = 0;
    mask_ = header.mask;
    // next() never reaches take_payload for an empty frame, so a text message that ends with one
    // is checked here.
    if (payload_left_ == 0 && final_frame_ && text_ && !text_check_.finish()) return Failure::bad_payload;
    return std::nullopt;
}

Step FrameReader::take_payload(std::span<std::uint8_t> bytes) {
    // Stops at the end of this frame, as the bytes behind it may already belong to the next.
    const auto piece = bytes.first(static_cast<std::size_t>(std::min<std::uint64_t>(payload_left_, bytes.size())));
    if (text_) {
        // Read unmasked, then left as it came.
        if (mask_) apply_mask(piece, *mask_, payload_offset_);
        const bool well_formed = text_check_.write(
            std::string_view(reinterpret_cast<const char*>(piece.data()), piece.size()));
        // Masking is an XOR, so applying the same key at the same offset again restores the bytes,
        // before a failure is returned too.
        if (mask_) apply_mask(piece, *mask_, payload_offset_);
        if (!well_formed) return failed(Failure::bad_payload);
    }
    payload_left_ -= piece.size();
    payload_offset_ += piece.size();
    if (payload_left_ == 0 && final_frame_ && text_ && !text_check_.finish()) return failed(Failure::bad_payload);
    return Step{Step::Kind::pass, piece.size(), {}, {}};
}

}  // namespace kestrova::http::frames
