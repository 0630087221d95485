/*
 * Runs one generation from the readiness check to the final event. generate_inner reads the diff,
 * compresses it, builds the prompt, fetches the key and starts the completion; relay then forwards
 * the items until the answer is over. A step that reports a failure sends one error event and ends
 * the run, so later steps can rely on what came before. The limits, the secret store and the send
 * function are held by reference and must outlive the task.
 */
#include "commit_message/generation.hpp"

#include <nlohmann/json.hpp>

#include "ai/diff_compress.hpp"
#include "ai/prompt.hpp"
#include "db/secret_store.hpp"
#include "git/runner.hpp"
#include "settings/defaults.hpp"
#include "util/blocking_pool.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8.hpp"
#include "util/with_timeout.hpp"

namespace kestrova::commit_message {

namespace {

using Json = nlohmann::ordered_json;

// Invalid UTF-8 in a string becomes the replacement character; with the default handler dump would
// throw.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

Task<bool> send_error(const SendEvent& send, std::string message) {
    Json event = {{"type", "error"}, {"message", std::move(message)}};
    co_return co_await send(compact(event));
}

std::string not_ready_message(const std::optional<std::string>& reason) {
    // These strings must match the reasons set by readiness_of; an absent or unknown reason falls
    // through to the general message.
    if (reason == "no-provider-url") return "No AI provider URL configured for commit-message generation.";
    if (reason == "no-model") return "No AI model configured for commit-message generation.";
    if (reason == "no-api-key") return "No AI provider API key configured for commit-message generation.";
    return "Commit-message generation is not configured.";
}

// The staged diff, else the unstaged one; a git failure as the user's message.
Task<std::expected<std::string, std::string>> read_diff(std::filesystem::path dir) {
    git::Args staged_args{"diff", "--cached"};
    auto staged = co_await git::run_git(dir, std::move(staged_args));
    if (!staged) co_return std::unexpected("Failed to read repository diff: " + staged.error().display());
    // Staged changes win as a whole: as soon as that diff has text, unstaged edits stay out of the
    // prompt.
    if (!text::trim_white_space(*staged).empty()) co_return std::move(*staged);
    git::Args unstaged_args{"diff"};
    auto unstaged = co_await git::run_git(dir, std::move(unstaged_args));
    if (!unstaged) co_return std::unexpected("Failed to read repository diff: " + unstaged.error().display());
    co_return std::move(*unstaged);
}

ai::LlmRequest llm_request(const GenerationInput& input, std::string prompt, std::optional<std::string> key) {
    ai::LlmRequest request;
    // The same fallback kind as in readiness_of, so both judge a missing kind alike.
    request.kind = ai::parse_provider_kind(input.provider_kind.value_or("openai"));
    request.provider_url = input.provider_url.value_or("");
    request.model = input.model.value_or("");
    request.api_key = std::move(key);
    request.prompt = std::move(prompt);
    request.max_tokens = 4096;
    return request;
}

// Relays the client's items until the answer ends, fails or falls silent.
Task<void> relay(ai::LlmChannel::Receiver receiver, const GenerationLimits& limits, const SendEvent& send) {
    for (;;) {
        // The silence limit starts anew for each item, so a long answer may take far longer in
        // total as long as no single gap exceeds it.
        auto item = co_await util::with_timeout(receiver.recv(), limits.silence);
        if (!item) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limits.silence).count();
            co_await send_error(send,
                                "No response from the AI provider within " + std::to_string(seconds) + " seconds.");
            co_return;
        }
        // A channel that closes without a final item counts as a normal end.
        if (!*item || (*item)->kind == ai::LlmEvent::Kind::done) {
            Json done = {{"type", "done"}};
            co_await send(compact(done));
            co_return;
        }
        if ((*item)->kind == ai::LlmEvent::Kind::error) {
            co_await send_error(send, provider_error_message((*item)->text));
            co_return;
        }
        Json chunk = {{"type", "chunk"}, {"text", std::move((*item)->text)}};
        // A failed send means the client is gone, so the relay stops without a closing event.
        if (!co_await send(compact(chunk))) co_return;
    }
}

}  // namespace

std::string provider_error_message(std::string_view error_text) {
    if (error_text.find("authentication failed") != std::string_view::npos)
        return "AI provider rejected the API key (authentication failed). Update the key in settings.";
    // The order of the tests decides when several phrases occur: a text with both "network error"
    // and "mid-stream" is shown as a network error, at full length.
    if (error_text.find("network error") != std::string_view::npos)
        return "AI provider error: " + std::string(error_text);
    if (error_text.find("mid-stream") != std::string_view::npos)
        return "The AI provider closed the stream before completing.";
    return "AI provider error: " + std::string(utf8::truncate_chars(error_text, 240));
}

Task<void> generate_inner(GenerationInput input, const db::SecretStore& secrets, const GenerationLimits& limits,
                          const SendEvent& send) {
    if (!input.readiness.ready) {
        co_await send_error(send, not_ready_message(input.readiness.reason));
        co_return;
    }
    auto diff = co_await read_diff(input.working_dir);
    if (!diff) {
        co_await send_error(send, std::move(diff.error()));
        co_return;
    }
    if (text::trim_white_space(*diff).empty()) {
        co_await send_error(send, "Nothing to commit \u2014 the repository has no changes.");
        co_return;
    }
    const std::string compressed = ai::compress_diff(*diff, input.diff_byte_budget);
    const std::filesystem::path& dir = input.working_dir;
    // The lambda's reference to dir stays valid across the wait because input is a by-value
    // parameter, kept in the coroutine frame.
    auto rules = co_await util::run_blocking([&dir]() noexcept { return ai::prompt::load_project_rules(dir); });
    // A template of white space alone counts as unset.
    const std::string& chosen_template = text::trim_white_space(input.prompt_template).empty()
                                             ? settings::default_commit_message_prompt()
                                             : input.prompt_template;
    std::string prompt = ai::prompt::build_prompt(chosen_template, rules, input.subject, compressed);

    // The key is fetched only now, so a run that stops for want of changes does not ask the secret
    // store.
    std::optional<std::string> key;
    if (input.api_key_ref) {
        auto secret = co_await secrets.get_secret(*input.api_key_ref, input.api_key_fallback);
        if (!secret) {
            co_await send_error(
                send, "Could not resolve provider API key: provider config invalid: " + secret.error().display());
            co_return;
        }
        key = std::move(*secret);
    }
    auto receiver = ai::spawn_completion(llm_request(input, std::move(prompt), std::move(key)), limits.client);
    co_await relay(std::move(receiver), limits, send);
}

}  // namespace kestrova::commit_message
