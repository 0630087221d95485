#pragma once

#include <memory>

#include "commit_message/generation.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "util/awaitable.hpp"

namespace kestrova::db {
class SecretStore;
}
namespace kestrova::settings {
class SettingsHandle;
}

// Commit messages from a language model: readiness, the provider's API key,
// and the generation stream. Failures are plain-text answers.
namespace kestrova::routes::commit_message {

struct CommitMessageContext {
    std::shared_ptr<settings::SettingsHandle> settings;
    std::shared_ptr<const db::SecretStore> secrets;
    kestrova::commit_message::GenerationLimits limits;
};

Task<http::Response> readiness(const CommitMessageContext& ctx, http::Request& req);
Task<http::Response> put_api_key(const CommitMessageContext& ctx, http::Request& req);
Task<http::Response> delete_api_key(const CommitMessageContext& ctx, http::Request& req);
Task<http::Response> generate(const CommitMessageContext& ctx, http::Request& req);

}  // namespace kestrova::routes::commit_message
