#pragma once

// WebSocket frames as a relay sees them (RFC 6455, section 5): it passes a
// peer's frames on as they came, masked or not, and reads them only as far as
// the checks of a WebSocket endpoint need, so that the far side gets nothing
// an endpoint would have refused.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/utf8.hpp"

namespace kestrova::http::frames {

using MaskKey = std::array<std::uint8_t, 4>;

enum class Opcode : std::uint8_t {
    continuation = 0x0,
    text = 0x1,
    binary = 0x2,
    close = 0x8,
    ping = 0x9,
    pong = 0xA,
};

// The close code a peer whose frames break the rules is sent before its
// connection ends (RFC 6455, 7.4.1).
enum class Failure : std::uint16_t {
    protocol_error = 1002,
    bad_payload = 1007,  // a text message that is not UTF-8
    too_big = 1009,
};

struct FrameHeader {
    bool fin = false;
    Opcode opcode = Opcode::continuation;
    std::optional<MaskKey> mask;
    std::uint64_t payload_bytes = 0;
    std::size_t header_bytes = 0;

    bool is_control() const { return static_cast<std::uint8_t>(opcode) >= 0x8; }
};

// XORs `bytes` with `key`, the first of them being byte `offset` of the payload.
void apply_mask(std::span<std::uint8_t> bytes, const MaskKey& key, std::uint64_t offset);

// A close frame's status: nothing for a close without status.
struct CloseStatus {
    std::uint16_t code = 0;
    std::string reason;
};

// The status of a close frame's payload (unmasked); a protocol error for one
// of a single byte, a code that may not be sent, or a reason that is not UTF-8.
std::optional<Failure> check_close(std::span<const std::uint8_t> payload, std::optional<CloseStatus>& status);

// A whole close frame; masked with `key` when one is given (a client's frame).
std::string close_frame(const std::optional<CloseStatus>& status, const std::optional<MaskKey>& key);

// What comes next at the start of a peer's bytes.
struct Step {
    enum class Kind {
        need_more,  // a header or a control frame is not complete yet
        pass,       // `bytes` may go on: a data frame's header, payload as far as it came, a ping or a pong
        close,      // `bytes` are the whole close frame `header` begins
        fail,       // the peer broke a rule at this point
    };
    Kind kind = Kind::need_more;
    std::size_t bytes = 0;
    FrameHeader header;
    Failure failure = Failure::protocol_error;
};

// One peer's frames in order, checked as they pass as a WebSocket endpoint
// checks them: header fields, masking by role, the order of data frames and
// continuations, the frame and message limits (0: none) and the text of text
// messages. Payload bytes are read, never changed.
class FrameReader {
public:
    struct Limits {
        std::size_t max_message_bytes = 0;
        std::size_t max_frame_bytes = 0;
    };
    // `from_client`: the peer is a client, whose frames are masked; a
    // server's never are.
    FrameReader(bool from_client, Limits limits) : from_client_(from_client), limits_(limits) {}

    // The next step over `bytes`, which follow what earlier steps took.
    Step next(std::span<std::uint8_t> bytes);

    // False while a data frame's payload is still to come.
    bool at_frame_boundary() const { return payload_left_ == 0; }

private:
    Step begin_frame(std::span<std::uint8_t> bytes);
    Step take_payload(std::span<std::uint8_t> bytes);
    std::optional<Failure> begin_data_frame(const FrameHeader& header);

    const bool from_client_;
    const Limits limits_;
    bool in_message_ = false;  // a data message has begun and its final frame not
    bool text_ = false;
    std::uint64_t message_bytes_ = 0;
    std::uint64_t payload_left_ = 0;
    std::uint64_t payload_offset_ = 0;
    std::optional<MaskKey> mask_;
    bool final_frame_ = false;
    utf8::StreamChecker text_check_;
};

}  // namespace kestrova::http::frames
