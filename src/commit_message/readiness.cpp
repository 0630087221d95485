/*
 * Judges from the settings whether generation can start: the tests run in the order URL, model,
 * key, and the first that fails becomes the single reason reported.
 */
#include "commit_message/readiness.hpp"

#include "ai/llm_types.hpp"
#include "record/engine.hpp"
#include "settings/app_settings.hpp"
#include "util/unicode_text.hpp"

namespace kestrova::commit_message {

namespace {

bool unset_or_blank(const std::optional<std::string>& value) {
    return !value || text::trim_white_space(*value).empty();
}

}  // namespace

CommitMessageReadiness readiness_of(const settings::AppSettings& settings) {
    // An unset kind is judged as "openai", which needs a key; only ollama goes without one.
    const auto kind = ai::parse_provider_kind(settings.commitMessageProviderKind.value_or("openai"));
    CommitMessageReadiness r;
    // Either reference is enough, and only its presence is tested.
    r.apiKeyConfigured = settings.commitMessageApiKeyRef.has_value() ||
                         settings.commitMessageApiKeyRefFallback.has_value();
    if (unset_or_blank(settings.commitMessageProviderUrl))
        r.reason = "no-provider-url";
    else if (unset_or_blank(settings.commitMessageModel))
        r.reason = "no-model";
    else if (kind != ai::ProviderKind::ollama && !r.apiKeyConfigured)
        r.reason = "no-api-key";
    // Ready and a reason exclude each other, so a new requirement only has to set a reason above.
    r.ready = !r.reason;
    r.providerKind = settings.commitMessageProviderKind;
    r.providerUrl = settings.commitMessageProviderUrl;
    r.model = settings.commitMessageModel;
    return r;
}

}  // namespace kestrova::commit_message

KESTROVA_RECORD_WRITER(kestrova::commit_message::CommitMessageReadiness)
