/*
 * Feeds recorded provider streams to the decoder and checks the texts it emits and the way it
 * ends. The helper decode plays the part of the network and the listener: it passes on the pieces
 * in order and stops at the first final result. The shared table of bodies is run whole, cut in
 * two at each position, and byte by byte, and the outcome must not change. The remaining tests
 * cover invalid bytes, a listener that leaves, oversized events and deep nesting.
 */
#include "ai/stream_decoder.hpp"

#include <gtest/gtest.h>

namespace kestrova::ai {
namespace {

// Equality covers the list of chunks as well as the ending, so a decoder that merged or split
// texts depending on how the bytes arrived would fail.
struct Outcome {
    std::vector<std::string> chunks;
    std::string end;  // "done", "more", "gone" or the error's display text

    bool operator==(const Outcome&) const = default;
};

// Lets the test library print a readable outcome when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    os << "{";
    for (const auto& c : o.chunks) os << "[" << c << "]";
    return os << " " << o.end << "}";
}

// Feeds `pieces` in order, as the network might have split the body.
Outcome decode(ProviderKind kind, const std::vector<std::string>& pieces, std::size_t listen_for = 1000,
               std::size_t max_pending = 1 << 20) {
    StreamDecoder decoder(kind, max_pending);
    Outcome out;
    // Plays a listener that takes listen_for chunks and refuses the next one. The refused text is
    // not recorded, and the default of 1000 is far more than these bodies produce.
    auto emit = [&](std::string text) {
        if (out.chunks.size() == listen_for) return false;
        out.chunks.push_back(std::move(text));
        return true;
    };
    for (const auto& piece : pieces) {
        auto progress = decoder.feed(piece, emit);
        // An error, the end of the answer and a departed listener are all final, so the remaining
        // pieces are not fed.
        if (!progress) {
            out.end = progress.error().display();
            return out;
        }
        if (*progress == StreamDecoder::Progress::done) {
            out.end = "done";
            return out;
        }
        if (*progress == StreamDecoder::Progress::listener_gone) {
            out.end = "gone";
            return out;
        }
    }
    // The pieces ran out while the decoder was still asking for input.
    out.end = "more";
    return out;
}

// Mixes in what must be passed over: a delta without content, a comment line and broken JSON. One
// event ends in \r\n\r\n, and the one after [DONE] must not come out.
const std::string openai_body =
    "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\n\n"
    "data: {\"choices\":[{\"delta\":{\"content\":\"feat: \xE2\x9C\x93 add\"}}]}\n\n"
    ": keep-alive comment\n\n"
    "data: {broken json\n\n"
    "data: {\"choices\":[{\"delta\":{\"content\":\" caf\xC3\xA9 \xF0\x9F\x98\x80\"}}]}\r\n\r\n"
    "data: [DONE]\n\n"
    "data: {\"choices\":[{\"delta\":{\"content\":\"never read\"}}]}\n\n";

// The second delta spreads its JSON over two data lines, which have to be joined before parsing,
// and it has no type inside the delta. The message_stop event does not end the stream by itself.
const std::string anthropic_body =
    "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{}}\n\n"
    "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"fix: \xE2\x82\xAC\"}}\n\n"
    "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\ndata: \"delta\":{\"text\":\" two lines\"}}\n\n"
    "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";

// A "done" holding the text "yes" does not end the answer; only the value true does. The empty
// content in that line gives no chunk, and the spaces around it are accepted.
const std::string ollama_body =
    "{\"message\":{\"role\":\"assistant\",\"content\":\"docs: \xE4\xB8\xAD\"},\"done\":false}\n"
    "\n"
    "not json\n"
    "  {\"message\":{\"content\":\"\"},\"done\":\"yes\"}  \n"
    "{\"message\":{\"content\":\" end\"},\"done\":true}\n"
    "{\"message\":{\"content\":\"after done\"}}\n";

struct Case {
    std::string name;
    ProviderKind kind;
    std::string body;
    Outcome expected;
};

// Must stay below the bodies: globals in one source file are initialised in the order they are
// written, and this table copies those strings.
const std::vector<Case> cases = {
    {"openai",
     ProviderKind::openai_compatible,
     openai_body,
     {{"feat: \xE2\x9C\x93 add", " caf\xC3\xA9 \xF0\x9F\x98\x80"}, "done"}},
    {"anthropic without [DONE] waits for the body's end",
     ProviderKind::anthropic,
     anthropic_body,
     {{"fix: \xE2\x82\xAC", " two lines"}, "more"}},
    {"anthropic [DONE]",
     ProviderKind::anthropic,
     anthropic_body + "data: [DONE]\n\n",
     {{"fix: \xE2\x82\xAC", " two lines"}, "done"}},
    {"ollama", ProviderKind::ollama, ollama_body, {{"docs: \xE4\xB8\xAD", " end"}, "done"}},
    {"ollama last line without a line feed is not read",
     ProviderKind::ollama,
     "{\"message\":{\"content\":\"a\"}}\n{\"message\":{\"content\":\"b\"},\"done\":true}",
     {{"a"}, "more"}},
};

// The cut runs from 1 to the last byte, so both pieces hold something. It passes through
// characters, line endings and field names alike, and the first wrong position stops the test.
TEST(StreamDecoder, AnyTwoWaySplitOfTheBodyGivesTheSameAnswer) {
    for (const auto& c : cases) {
        EXPECT_EQ(decode(c.kind, {c.body}), c.expected) << c.name;
        for (std::size_t cut = 1; cut < c.body.size(); ++cut)
            ASSERT_EQ(decode(c.kind, {c.body.substr(0, cut), c.body.substr(cut)}), c.expected)
                << c.name << " cut at " << cut;
    }
}

TEST(StreamDecoder, OneByteAtATimeGivesTheSameAnswer) {
    for (const auto& c : cases) {
        std::vector<std::string> bytes;
        for (char b : c.body) bytes.emplace_back(1, b);
        EXPECT_EQ(decode(c.kind, bytes), c.expected) << c.name;
    }
}

TEST(StreamDecoder, BytesThatAreNotUtf8FailTheStream) {
    const std::string body = "data: {\"choices\":[{\"delta\":{\"content\":\"ok\"}}]}\n\ndata: \xFF\xFE\n\n";
    // The index counts from the start of the body and not of the event: the bad byte is in the
    // second event, and its position in the whole text is expected.
    const Outcome expected{{"ok"},
                           "mid-stream error: invalid utf-8 in stream: invalid utf-8 sequence of 1 bytes from index " +
                               std::to_string(body.find('\xFF'))};
    EXPECT_EQ(decode(ProviderKind::openai_compatible, {body}), expected);
    // A sequence that can never complete is refused as soon as it is seen.
    const Outcome bad_continuation{
        {}, "mid-stream error: invalid utf-8 in stream: invalid utf-8 sequence of 1 bytes from index 0"};
    // 0xE2 alone could begin a three-byte character, so it is held back. The "A" cannot continue
    // it, and the error points to index 0, in the piece before.
    EXPECT_EQ(decode(ProviderKind::ollama, {"\xE2", "A\n"}), bad_continuation);
}

TEST(StreamDecoder, StopsWhenTheListenerLeaves) {
    // The listener takes one chunk and refuses the second.
    EXPECT_EQ(decode(ProviderKind::openai_compatible, {openai_body}, 1), (Outcome{{"feat: \xE2\x9C\x93 add"}, "gone"}));
}

TEST(StreamDecoder, AnUnfinishedEventLargerThanTheCapFailsTheStream) {
    // The string is never closed and no blank line follows, so the event stays pending. With a cap
    // of 256 the decoder has to give up rather than go on storing it; the Ollama line without a
    // line feed meets the same limit.
    const std::string endless = "data: {\"choices\":[{\"delta\":{\"content\":\"" + std::string(300, 'x');
    const Outcome expected{{}, "mid-stream error: an event exceeds 256 bytes"};
    EXPECT_EQ(decode(ProviderKind::openai_compatible, {endless}, 1000, 256), expected);
    EXPECT_EQ(decode(ProviderKind::ollama, {std::string(300, '{')}, 1000, 256), expected);
}

TEST(StreamDecoder, DeeplyNestedJsonIsSkippedNotFollowed) {
    // A parser that calls itself for each bracket could run out of stack at this depth. The line
    // must be dropped like other bad JSON, and the next one still read.
    const std::string deep = std::string(100000, '[') + "\n{\"message\":{\"content\":\"x\"},\"done\":true}\n";
    EXPECT_EQ(decode(ProviderKind::ollama, {deep}), (Outcome{{"x"}, "done"}));
}

}  // namespace
}  // namespace kestrova::ai
