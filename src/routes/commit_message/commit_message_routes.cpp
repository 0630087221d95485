/*
 * Serves the settings and the event stream for generated commit messages. The key handlers pair
 * two stores: the secret store holds the key under a reference, and the settings hold that
 * reference with an optional fallback. Both handlers change the secret first, then the live
 * settings, then save a copy, and finish with a freshly computed readiness. Generation copies what
 * it needs out of the settings and then streams events. Settings locks are released before slower
 * work such as saving, secret access or streaming.
 */
#include "routes/commit_message/commit_message_routes.hpp"

#include "commit_message/readiness.hpp"
#include "db/secret_store.hpp"
#include "git/paths.hpp"
#include "http/json_body.hpp"
#include "http/sse.hpp"
#include "record/api.hpp"
#include "routes/commit_message/requests.hpp"
#include "routes/query_params.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"
#include "settings/store.hpp"
#include "util/blocking_pool.hpp"
#include "util/unicode_text.hpp"
#include "util/uuid.hpp"

namespace kestrova::routes::commit_message {

namespace {

using kestrova::commit_message::CommitMessageReadiness;
using kestrova::commit_message::GenerationInput;
using kestrova::commit_message::readiness_of;

http::Response readiness_answer(const CommitMessageReadiness& readiness) {
    return http::json_text(200, record::to_json_text(readiness));
}

// Computes readiness under the read lock into a value of its own, so the lock can go before the
// answer is written.
Task<http::Response> current_readiness(settings::SettingsHandle& settings) {
    auto doc = co_await settings.read();
    const auto readiness = readiness_of(*doc);
    doc.unlock();
    co_return readiness_answer(readiness);
}

// Copies the settings into a self-contained input, so generation can run without the settings
// lock. The working directory and subject are not settings; generate fills them in.
GenerationInput generation_input(const settings::AppSettings& doc) {
    GenerationInput input;
    input.provider_kind = doc.commitMessageProviderKind;
    input.provider_url = doc.commitMessageProviderUrl;
    input.model = doc.commitMessageModel;
    input.api_key_ref = doc.commitMessageApiKeyRef;
    input.api_key_fallback = doc.commitMessageApiKeyRefFallback;
    input.prompt_template = doc.commitMessagePromptTemplate;
    input.diff_byte_budget = doc.commitMessageDiffByteBudget;
    // Taken from the same document as the fields above, so readiness and provider data agree.
    input.readiness = readiness_of(doc);
    return input;
}

}  // namespace

Task<http::Response> readiness(const CommitMessageContext& ctx, http::Request&) {
    co_return co_await current_readiness(*ctx.settings);
}

// An existing reference is reused, so a new key replaces the old one under the same name; a fresh
// UUID-based reference is made just for the first key.
Task<http::Response> put_api_key(const CommitMessageContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<ApiKeyBody>(req);
    if (!body) co_return std::move(body.error());
    // Trimming serves the check alone: a key of blanks gets 400, while an accepted key is stored
    // as it was sent.
    if (text::trim_white_space(body->key).empty()) co_return http::text(400, "key must not be empty");

    auto doc = co_await ctx.settings->read();
    std::optional<std::string> reference = doc->commitMessageApiKeyRef;
    doc.unlock();
    if (!reference) reference = "commit-message-api-key:" + util::uuid_v4();

    // Storing comes before the settings change, so a failure here leaves the settings as they
    // were.
    auto stored = co_await ctx.secrets->set_secret(*reference, std::move(body->key));
    if (!stored) co_return http::text(500, stored.error().display());

    auto live = co_await ctx.settings->write();
    live->commitMessageApiKeyRef = *reference;
    // The store's result replaces the old fallback, so one left from an earlier key does not
    // survive.
    live->commitMessageApiKeyRefFallback = std::move(*stored);
    // Copied under the write lock, so the save sees one consistent state and other requests need
    // not wait for it.
    auto copy = live.copy();
    live.unlock();
    if (auto saved = co_await settings::save_settings_async(std::move(copy)); !saved)
        co_return http::text(saved.error().status, saved.error().message);
    co_return co_await current_readiness(*ctx.settings);
}

Task<http::Response> delete_api_key(const CommitMessageContext& ctx, http::Request&) {
    auto doc = co_await ctx.settings->read();
    std::optional<std::string> reference = doc->commitMessageApiKeyRef;
    doc.unlock();
    // Without a reference there is no secret to delete, but the settings are still cleared and
    // saved.
    if (reference) co_await ctx.secrets->delete_secret(*reference);

    auto live = co_await ctx.settings->write();
    live->commitMessageApiKeyRef.reset();
    live->commitMessageApiKeyRefFallback.reset();
    auto copy = live.copy();
    live.unlock();
    if (auto saved = co_await settings::save_settings_async(std::move(copy)); !saved)
        co_return http::text(saved.error().status, saved.error().message);
    co_return co_await current_readiness(*ctx.settings);
}

// Query, project and submodule are checked before the stream starts, so these failures are
// ordinary error answers and not events.
Task<http::Response> generate(const CommitMessageContext& ctx, http::Request& req) {
    auto query = QueryRecord::read(req.query, {"subject", "submodule"});
    if (!query) co_return std::move(query.error());
    auto project = co_await settings::get_project_path(*ctx.settings, std::string(req.param("id").value_or("")));
    if (!project) co_return http::text(project.error().status, project.error().message);
    const std::optional<std::string> submodule = query->text("submodule");
    const std::filesystem::path project_dir = *project;
    // Capturing by reference works because this coroutine waits here, keeping project_dir and
    // submodule alive until the pool is done.
    auto working_dir = co_await util::run_blocking(
        [&]() noexcept { return git::resolve_submodule_dir(project_dir, submodule); });
    if (!working_dir) co_return http::text(400, working_dir.error().display());

    auto doc = co_await ctx.settings->read();
    GenerationInput input = generation_input(*doc);
    doc.unlock();
    input.working_dir = std::move(*working_dir);
    input.subject = query->text("subject");

    // The input is moved into the producer, which outlives this function's locals; ctx is held by
    // reference and must outlive the stream.
    auto produce = [&ctx, input = std::move(input)](http::SseSink& sink) -> Task<void> {
        // Wraps one JSON text as an event and passes on the sink's bool, so generation sees the
        // result of sending.
        kestrova::commit_message::SendEvent send = [&sink](std::string json) -> Task<bool> {
            http::SseEvent event{.data = std::move(json)};
            co_return co_await sink.send(event);
        };
        co_await kestrova::commit_message::generate_inner(input, *ctx.secrets, ctx.limits, send);
    };
    co_return http::sse(std::move(produce));
}

}  // namespace kestrova::routes::commit_message
