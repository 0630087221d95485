#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ai/llm_client.hpp"
#include "commit_message/readiness.hpp"
#include "util/awaitable.hpp"

namespace kestrova::db {
class SecretStore;
}

// Writing a commit message for a repository's changes with a language model:
// the staged diff (else the unstaged one), compressed, put into the prompt,
// sent to the configured endpoint, the answer relayed piece by piece.
namespace kestrova::commit_message {

struct GenerationLimits {
    // The answer may pause this long before it counts as lost.
    std::chrono::milliseconds silence = std::chrono::seconds(45);
    ai::LlmClientLimits client;
};

// Everything one generation needs, copied from the settings once.
struct GenerationInput {
    std::filesystem::path working_dir;
    std::optional<std::string> provider_kind;
    std::optional<std::string> provider_url;
    std::optional<std::string> model;
    std::optional<std::string> api_key_ref;
    std::optional<std::string> api_key_fallback;
    std::string prompt_template;
    std::uint64_t diff_byte_budget = 20000;
    CommitMessageReadiness readiness;
    std::optional<std::string> subject;
};

// Sends one event's JSON text; false once the client is gone.
using SendEvent = std::function<Task<bool>(std::string json)>;

// Zero or more {"type":"chunk","text":...} events, then {"type":"done"} or
// {"type":"error","message":...}.
Task<void> generate_inner(GenerationInput input, const db::SecretStore& secrets, const GenerationLimits& limits,
                          const SendEvent& send);

// The message shown to the user for an error item of the language-model client.
std::string provider_error_message(std::string_view error_text);

}  // namespace kestrova::commit_message
