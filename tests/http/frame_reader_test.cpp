/*
 * Drives the WebSocket frame reader with frames built byte by byte, and checks the reading and
 * writing of close frames. The reader is handed the unread bytes and answers with a step: let some
 * pass, wait for more, fail, or close. The caller drops what has passed and offers the rest again,
 * so the reader keeps state between calls and each case needs a new one. Most expected bytes come
 * from the helper that builds the input, which follows the wire format independently of the
 * reader.
 */
#include "http/frame_reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::http::frames {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Four different bytes, so a mask applied at the wrong position gives wrong data.
constexpr MaskKey key{0x12, 0x34, 0x56, 0x78};

// A frame as a peer writes it: `first` is the byte of FIN, reserved bits and
// opcode; masked with `key` when given. `length_bytes` forces a longer length
// form than the payload needs (2 or 8).
Bytes frame(std::uint8_t first, const std::string& payload, std::optional<MaskKey> mask = key,
            std::size_t length_bytes = 0) {
    Bytes out{first};
    const std::uint8_t mask_bit = mask ? 0x80 : 0;
    // Picks the shortest form: under 126 the length fits in the second byte, up to 65535 it takes
    // two more bytes, above that eight. A forced 2 for "short" writes the marker 126 and then 00
    // 05, a valid number in a form longer than needed.
    if (length_bytes == 0) length_bytes = payload.size() < 126 ? 0 : payload.size() <= 0xFFFF ? 2 : 8;
    if (length_bytes == 0) {
        out.push_back(static_cast<std::uint8_t>(mask_bit | payload.size()));
    } else {
        out.push_back(static_cast<std::uint8_t>(mask_bit | (length_bytes == 2 ? 126 : 127)));
        // Highest byte first: a length of 202 in two bytes is 00 CA.
        for (std::size_t i = length_bytes; i-- > 0;)
            out.push_back(static_cast<std::uint8_t>(payload.size() >> (8 * i)));
    }
    // The key stands between the length and the payload and is itself sent unmasked.
    if (mask) out.insert(out.end(), mask->begin(), mask->end());
    for (std::size_t i = 0; i < payload.size(); ++i)
        out.push_back(static_cast<std::uint8_t>(payload[i]) ^ (mask ? (*mask)[i % 4] : 0));
    return out;
}

Bytes joined(const std::vector<Bytes>& frames) {
    Bytes out;
    for (const auto& f : frames) out.insert(out.end(), f.begin(), f.end());
    return out;
}

// How far a reader gets through `bytes` given at once: the bytes it let pass
// and the step that stopped it.
std::pair<std::size_t, Step> run(FrameReader& reader, Bytes bytes) {
    // Each pass moves the view forward, so the reader sees only bytes it has not let through yet.
    // The loop relies on it answering something other than pass once nothing is left.
    std::size_t passed = 0;
    for (;;) {
        const Step step = reader.next(std::span(bytes).subspan(passed));
        if (step.kind != Step::Kind::pass) return {passed, step};
        passed += step.bytes;
    }
}

// Combined with an opcode to form a frame's first byte. An opcode without it is a piece with more
// to follow, which is how the tests below begin split messages.
constexpr std::uint8_t fin = 0x80;
constexpr std::uint8_t text = 0x1, binary = 0x2, continuation = 0x0, close = 0x8, ping = 0x9;

TEST(FrameReader, RefusesWhatAWebSocketEndpointRefuses) {
    struct Case {
        const char* name;
        bool from_client;
        std::vector<Bytes> frames;
        std::optional<Failure> failure;  // nothing: every byte passes
    };
    // One byte over the 125 a control frame may carry, and also the first size that needs the
    // longer length form.
    const std::string long_text(126, 'x');
    // The direction decides the masking: frames from a client must be masked, frames to it must
    // not. UTF-8 is checked over a whole text message, so C3 at the end of one frame is fine when
    // A9 opens the next, but a failure when the message ends there. A ping between the pieces
    // leaves the message open.
    const std::vector<Case> cases = {
        {"a browser's masked frames", true, {frame(fin | text, "hi"), frame(fin | binary, "\x01\x02")}, {}},
        {"a service's unmasked frames", false, {frame(fin | text, "hi", std::nullopt)}, {}},
        {"a browser's unmasked frame", true, {frame(fin | text, "hi", std::nullopt)}, Failure::protocol_error},
        {"a service's masked frame", false, {frame(fin | text, "hi")}, Failure::protocol_error},
        {"a reserved bit", true, {frame(fin | 0x40 | text, "hi")}, Failure::protocol_error},
        {"an unknown opcode", true, {frame(fin | 0x3, "hi")}, Failure::protocol_error},
        {"a control frame in pieces", true, {frame(ping, "p")}, Failure::protocol_error},
        {"a control frame over 125 bytes", true, {frame(fin | ping, long_text)}, Failure::protocol_error},
        {"a length in a longer form than needed",
         true,
         {frame(fin | binary, "short", key, 2)},
         Failure::protocol_error},
        {"a continuation with no message begun", true, {frame(fin | continuation, "x")}, Failure::protocol_error},
        {"a new message inside another", true, {frame(text, "a"), frame(fin | binary, "b")}, Failure::protocol_error},
        {"a ping between the pieces of a message",
         true,
         {frame(text, "a"), frame(fin | ping, "p"), frame(fin | continuation, "b")},
         {}},
        {"a text that is not UTF-8", true, {frame(fin | text, "ok \xFF")}, Failure::bad_payload},
        {"a character cut between two frames", true, {frame(text, "caf\xC3"), frame(fin | continuation, "\xA9")}, {}},
        {"a text that ends inside a character",
         true,
         {frame(text, "caf"), frame(fin | continuation, "\xC3")},
         Failure::bad_payload},
        {"binary bytes are not read as text", true, {frame(fin | binary, "\xFF\xC3")}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameReader reader(c.from_client, {});
        const Bytes bytes = joined(c.frames);
        auto [passed, step] = run(reader, bytes);
        if (!c.failure) {
            // The reader has no step for "finished": a valid stream ends with it asking for more
            // after every byte has passed.
            EXPECT_EQ(step.kind, Step::Kind::need_more);
            EXPECT_EQ(passed, bytes.size());
            continue;
        }
        ASSERT_EQ(step.kind, Step::Kind::fail);
        EXPECT_EQ(step.failure, *c.failure);
    }
}

// A frame limit holds for each frame, a message limit for the frames of a message together.
TEST(FrameReader, RefusesAFrameOrAMessageOverItsLimit) {
    struct Case {
        std::vector<std::size_t> frames;  // the payload sizes of one binary message's frames
        bool refused;
    };
    // Both limits are inclusive. 10 + 10 = 20 is accepted and one more byte makes 21, too big
    // although that frame is tiny. In 5 + 0 + 5 + 10 the empty piece neither ends the message nor
    // resets its total of 20.
    const std::vector<Case> cases = {
        {{10}, false}, {{11}, true}, {{10, 10}, false}, {{10, 10, 1}, true}, {{5, 0, 5, 10}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.frames));
        FrameReader reader(false, {.max_message_bytes = 20, .max_frame_bytes = 10});
        std::vector<Bytes> frames;
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            // The first frame names the type, later ones are continuations, and the last carries
            // FIN; a single frame is both first and last.
            const std::uint8_t first = (i + 1 == c.frames.size() ? fin : 0) | (i == 0 ? binary : continuation);
            frames.push_back(frame(first, std::string(c.frames[i], 'x'), std::nullopt));
        }
        auto [passed, step] = run(reader, joined(frames));
        EXPECT_EQ(step.kind, c.refused ? Step::Kind::fail : Step::Kind::need_more);
        if (c.refused) {
            EXPECT_EQ(step.failure, Failure::too_big);
        }
    }
}

// However the bytes arrive, the reader lets every one of them pass unchanged
// (masked as they came), control frames only whole, and stops at the close.
TEST(FrameReader, PassesBytesAsTheyCameHoweverTheyArriveAndStopsAtTheClose) {
    // Uses all three length forms: 202 bytes, 4 bytes, and 70001 bytes. A three-byte character is
    // split over the text frames, with a ping in between, and an empty message follows.
    const Bytes before_close = joined({frame(text, std::string(200, 'a') + "\xE2\x82"), frame(fin | ping, "beat"),
                                       frame(fin | continuation, "\xAC" + std::string(70000, 'b')),
                                       frame(fin | binary, "")});
    // The status is 0F A1, 15 * 256 + 161 = 4001. The literal is broken before "bye" because a hex
    // escape takes in every hex digit that follows, and "b" is one.
    const Bytes close_bytes = frame(fin | close,
                                    "\x0F\xA1"
                                    "bye");
    const Bytes all = joined({before_close, close_bytes});
    // The first two frames and the header of the third take 210 + 10 + 14 = 234 bytes, so single
    // steps up to 300 cut inside each of these headers, the mask keys and the ping. After that the
    // large payload is only sampled.
    for (std::size_t cut = 0; cut <= all.size(); cut += cut < 300 ? 1 : 997) {
        SCOPED_TRACE(cut);
        FrameReader reader(true, {});
        Bytes buffer;
        Bytes passed;
        std::optional<Step> stop;
        for (const auto& piece : {Bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(cut)),
                                  Bytes(all.begin() + static_cast<std::ptrdiff_t>(cut), all.end())}) {
            buffer.insert(buffer.end(), piece.begin(), piece.end());
            std::size_t at = 0;
            for (;;) {
                const Step step = reader.next(std::span(buffer).subspan(at));
                if (step.kind == Step::Kind::pass) {
                    // The ping is the only control frame that passes: 2 header bytes, 4 of mask
                    // and 4 of "beat". Data frames may pass in parts, so their step sizes are not
                    // checked.
                    const bool control_whole = !step.header.is_control() || step.bytes == 6 + 4;
                    EXPECT_TRUE(control_whole);
                    passed.insert(passed.end(), buffer.begin() + static_cast<std::ptrdiff_t>(at),
                                  buffer.begin() + static_cast<std::ptrdiff_t>(at + step.bytes));
                    at += step.bytes;
                    continue;
                }
                // Needing more only ends this piece; any other step is kept as the reason for
                // stopping.
                if (step.kind != Step::Kind::need_more) stop = step;
                break;
            }
            // Bytes that did not pass, such as half a header, stay at the front and are offered
            // again together with the next piece.
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(at));
        }
        EXPECT_TRUE(passed == before_close);
        ASSERT_TRUE(stop.has_value());
        ASSERT_EQ(stop->kind, Step::Kind::close);
        // The close frame is reported but not passed, so it is still at the front of the buffer,
        // and the step gives its full length, header and mask included.
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(stop->bytes)), close_bytes);
    }
}

TEST(FrameReader, ReadsACloseStatusAsAnEndpointMay) {
    struct Case {
        std::string payload;
        std::optional<std::uint16_t> code;  // nothing: no status
        bool refused;
    };
    // The code is two bytes, highest first: 13 87 is 19 * 256 + 135 = 4999. The rows lie on both
    // sides of the edges, with 999 and 1000, 2999 and 3000, 4999 and 5000. A single byte is
    // refused because it is half a code, while an empty payload is a valid close without a status.
    const std::vector<Case> cases = {
        {"", std::nullopt, false},
        {"\x03", std::nullopt, true},  // one byte
        {"\x03\xE8", 1000, false},
        {"\x03\xE9"
         "bye",
         1001, false},
        {"\x03\xF5", 1013, false},
        {"\x0B\xB8", 3000, false},
        {"\x13\x87", 4999, false},
        {"\x03\xE7", {}, true},      // 999
        {"\x03\xEC", {}, true},      // 1004
        {"\x03\xED", {}, true},      // 1005: no status, never sent
        {"\x03\xEE", {}, true},      // 1006: abnormal, never sent
        {"\x03\xF7", {}, true},      // 1015
        {"\x0B\xB7", {}, true},      // 2999
        {"\x13\x88", {}, true},      // 5000
        {"\x03\xE8\xFF", {}, true},  // a reason that is not UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.payload));
        const Bytes payload(c.payload.begin(), c.payload.end());
        std::optional<CloseStatus> status;
        const auto failure = check_close(payload, status);
        EXPECT_EQ(failure.has_value(), c.refused);
        // A refused row has no code to compare, which is why those rows leave it empty.
        if (c.refused) continue;
        ASSERT_EQ(status.has_value(), c.code.has_value());
        if (status) {
            EXPECT_EQ(status->code, *c.code);
        }
    }
}

TEST(FrameReader, WritesCloseFramesAsAServerOrAClient) {
    // The length is given because the second byte is zero: built from the literal alone, the
    // string would end after the first byte.
    EXPECT_EQ(close_frame(std::nullopt, std::nullopt), std::string("\x88\x00", 2));
    // Seven bytes in all: two of header, two for 1000 and three for the reason. The length byte 05
    // counts only the last five.
    EXPECT_EQ(close_frame(CloseStatus{1000, "bye"}, std::nullopt), std::string("\x88\x05\x03\xE8"
                                                                               "bye",
                                                                               7));
    // The helper masks with the same key that close_frame is given below, so the two can be
    // compared byte for byte.
    const Bytes as_a_client_masks = frame(fin | close,
                                          "\x0F\xA1"
                                          "bye");
    EXPECT_EQ(close_frame(CloseStatus{4001, "bye"}, key),
              std::string(as_a_client_masks.begin(), as_a_client_masks.end()));
    // A reason is cut to what a control frame holds.
    const std::string longest = close_frame(CloseStatus{1000, std::string(200, 'r')}, std::nullopt);
    // The code takes 2 of the 125 payload bytes, so 123 of the 200 reason characters remain,
    // behind a header of 2.
    EXPECT_EQ(longest.size(), 2u + 125u);
}

}  // namespace
}  // namespace kestrova::http::frames
