#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "ai/llm_types.hpp"
#include "util/channel.hpp"

// One streamed completion from a language-model endpoint (OpenAI-compatible
// chat completions, Anthropic messages, Ollama chat), handed on piece by piece
// through a bounded channel.
namespace kestrova::ai {

using LlmChannel = util::Channel<LlmEvent>;

struct LlmClientLimits {
    std::chrono::milliseconds connect = std::chrono::seconds(15);
    // No byte for this long ends the request; so does the total time.
    std::chrono::seconds read = std::chrono::seconds(120);
    std::chrono::milliseconds total = std::chrono::minutes(10);
    // The unfinished tail of the answer kept between network pieces.
    std::size_t max_pending = 1024 * 1024;
};

inline constexpr std::size_t llm_channel_capacity = 64;

// The base without its trailing "/" and the path without its leading "/", joined by one "/".
std::string endpoint_url(std::string_view base, std::string_view path);

// Starts the request on the blocking pool and answers the receiving end: chunk
// items, then done or error. Dropping the receiver stops the request.
LlmChannel::Receiver spawn_completion(LlmRequest request, LlmClientLimits limits);

// The request itself (blocking): sends chunk items and done; success without
// more items once the receiver is gone.
std::expected<void, LlmError> stream_completion(const LlmRequest& request, const LlmChannel::Sender& sender,
                                                const LlmClientLimits& limits);

}  // namespace kestrova::ai
