/*
 * Pairs the status answer with the schema that gives its two JSON keys, in the order they are
 * listed.
 */
#pragma once

// Answers of the access-key routes.

#include "record/schema.hpp"

namespace kestrova::routes::auth {

struct AuthStatus {
    // Both start false; auth_status relies on that when a hash is stored without a secret.
    bool authRequired = false;
    bool authenticated = false;
};

}  // namespace kestrova::routes::auth

namespace kestrova::record {

template <>
struct Schema<routes::auth::AuthStatus> {
    using R = routes::auth::AuthStatus;
    static constexpr std::string_view type_name = "AuthStatus";
    static constexpr auto fields = record::fields(field("authRequired", &R::authRequired),
                                                  field("authenticated", &R::authenticated));
};

}  // namespace kestrova::record
