#pragma once

// Bodies of the access-key routes and of the commit-message key route.

#include <string>

#include "record/schema.hpp"

namespace kestrova::settings {

// POST /api/auth/login, POST /api/auth/set-key
struct KeyBody {
    std::string key;
};

// PUT /api/settings/commit-message-api-key
struct ApiKeyBody {
    std::string key;
};

}  // namespace kestrova::settings

namespace kestrova::record {

template <>
struct Schema<settings::KeyBody> {
    static constexpr std::string_view type_name = "KeyBody";
    static constexpr auto fields = record::fields(field("key", &settings::KeyBody::key, required));
};
template <>
struct Schema<settings::ApiKeyBody> {
    static constexpr std::string_view type_name = "ApiKeyBody";
    static constexpr auto fields = record::fields(field("key", &settings::ApiKeyBody::key, required));
};

}  // namespace kestrova::record
