#pragma once

#include <optional>
#include <string>

#include "record/schema.hpp"

namespace kestrova::settings {
struct AppSettings;
}

namespace kestrova::commit_message {

// Whether commit-message generation has what it needs, as the settings say.
struct CommitMessageReadiness {
    bool ready = false;
    std::optional<std::string> reason;  // "no-provider-url", "no-model", "no-api-key"
    std::optional<std::string> providerKind;
    std::optional<std::string> providerUrl;
    std::optional<std::string> model;
    bool apiKeyConfigured = false;
};

// Pure: reads neither the secret store nor the disk.
CommitMessageReadiness readiness_of(const settings::AppSettings& settings);

}  // namespace kestrova::commit_message

namespace kestrova::record {

template <>
struct Schema<commit_message::CommitMessageReadiness> {
    using R = commit_message::CommitMessageReadiness;
    static constexpr std::string_view type_name = "CommitMessageReadiness";
    static constexpr auto fields = record::fields(
        field("ready", &R::ready, required), field("reason", &R::reason, required),
        field("providerKind", &R::providerKind, required), field("providerUrl", &R::providerUrl, required),
        field("model", &R::model, required), field("apiKeyConfigured", &R::apiKeyConfigured, required));
};

}  // namespace kestrova::record
