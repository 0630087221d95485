#pragma once

// Bodies of the commit-message routes.

#include <string>

#include "record/schema.hpp"

namespace kestrova::routes::commit_message {

// PUT /api/settings/commit-message-api-key
struct ApiKeyBody {
    std::string key;
};

}  // namespace kestrova::routes::commit_message

namespace kestrova::record {

template <>
struct Schema<routes::commit_message::ApiKeyBody> {
    static constexpr std::string_view type_name = "ApiKeyBody";
    static constexpr auto fields = record::fields(field("key", &routes::commit_message::ApiKeyBody::key, required));
};

}  // namespace kestrova::record
