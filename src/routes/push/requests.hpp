/*
 * Declares the subscribe and unsubscribe bodies and the Schema specializations that name their
 * keys. Each field is marked required, those of the nested keys object included.
 */
#pragma once

// Bodies of the push-notification routes.

#include <string>

#include "record/schema.hpp"

namespace kestrova::routes::push {

// The inner object of a subscribe body, shaped {"endpoint": ..., "keys": {"p256dh": ..., "auth":
// ...}}.
struct SubscribeKeys {
    std::string p256dh;
    std::string auth;
};

// POST /api/push/subscribe
struct SubscribeRequest {
    std::string endpoint;
    SubscribeKeys keys;
};

// DELETE /api/push/unsubscribe
struct UnsubscribeRequest {
    // The endpoint alone picks the subscription to remove; the keys are not asked for.
    std::string endpoint;
};

}  // namespace kestrova::routes::push

namespace kestrova::record {

// Stands before the Schema of SubscribeRequest, which has a member of this type: a specialization
// must be declared before its first use.
template <>
struct Schema<routes::push::SubscribeKeys> {
    using R = routes::push::SubscribeKeys;
    static constexpr std::string_view type_name = "SubscribeKeys";
    static constexpr auto fields = record::fields(field("p256dh", &R::p256dh, required),
                                                  field("auth", &R::auth, required));
};
template <>
struct Schema<routes::push::SubscribeRequest> {
    using R = routes::push::SubscribeRequest;
    static constexpr std::string_view type_name = "SubscribeRequest";
    static constexpr auto fields = record::fields(field("endpoint", &R::endpoint, required),
                                                  field("keys", &R::keys, required));
};
template <>
struct Schema<routes::push::UnsubscribeRequest> {
    static constexpr std::string_view type_name = "UnsubscribeRequest";
    static constexpr auto fields = record::fields(
        field("endpoint", &routes::push::UnsubscribeRequest::endpoint, required));
};

}  // namespace kestrova::record
