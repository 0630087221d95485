#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "ai/llm_types.hpp"

namespace kestrova::ai {

// Turns the bytes of a streamed answer, in whatever pieces the network hands
// them over, into answer pieces: UTF-8 is decoded across piece boundaries,
// then server-sent events (OpenAI-compatible, Anthropic) or JSON lines
// (Ollama) are read as far as they are complete.
class StreamDecoder {
public:
    // Called with each piece of text; false when nobody listens any more.
    using Emit = std::function<bool(std::string)>;

    enum class Progress { more, done, listener_gone };

    // `max_pending` bounds the unfinished tail kept between pieces.
    StreamDecoder(ProviderKind kind, std::size_t max_pending);

    std::expected<Progress, LlmError> feed(std::string_view bytes, const Emit& emit);

private:
    Progress frame_events(const Emit& emit);
    Progress frame_lines(const Emit& emit);

    ProviderKind kind_;
    std::size_t max_pending_;
    std::string carry_;   // bytes of a character not yet complete
    std::string buffer_;  // decoded text not yet framed
};

}  // namespace kestrova::ai
