#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The request, items and errors of one streamed language-model completion.
namespace kestrova::ai {

enum class ProviderKind : std::uint8_t { openai_compatible, anthropic, ollama };

// "anthropic" and "ollama" in any ASCII case; every other text is OpenAI-compatible.
ProviderKind parse_provider_kind(std::string_view text);

struct LlmRequest {
    std::string provider_url;
    std::string model;
    std::string prompt;
    std::optional<std::string> api_key;  // absent or empty: no key header
    std::uint32_t max_tokens = 4096;     // not sent to Ollama
    ProviderKind kind = ProviderKind::openai_compatible;
};

struct LlmEvent {
    enum class Kind { chunk, done, error };
    Kind kind = Kind::done;
    std::string text;  // chunk: the piece (never empty); error: the error's display text

    static LlmEvent chunk(std::string text) { return {Kind::chunk, std::move(text)}; }
    static LlmEvent done() { return {Kind::done, {}}; }
    static LlmEvent error(std::string text) { return {Kind::error, std::move(text)}; }
};

struct LlmError {
    enum class Kind { auth, http_status, network, mid_stream, provider_config };
    Kind kind = Kind::network;
    std::uint16_t status = 0;  // http_status
    std::string text;          // http_status: the body's start; the others' detail

    static LlmError of(Kind kind, std::string text) { return {kind, 0, std::move(text)}; }

    // "authentication failed", "provider returned HTTP 500: ...", "network error: ...",
    // "mid-stream error: ...", "provider config invalid: ...".
    std::string display() const;
};

}  // namespace kestrova::ai
