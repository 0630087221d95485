#pragma once

// Bodies of the process and Web Push routes.

#include <cstdint>
#include <string>

#include "record/schema.hpp"

namespace kestrova::settings {

// POST /api/system/kill-process
struct KillProcessRequest {
    std::uint32_t pid = 0;
};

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
    std::string endpoint;
};

}  // namespace kestrova::settings

namespace kestrova::record {

template <>
struct Schema<settings::KillProcessRequest> {
    static constexpr std::string_view type_name = "KillProcessRequest";
    static constexpr auto fields = record::fields(field("pid", &settings::KillProcessRequest::pid, required));
};
template <>
struct Schema<settings::SubscribeKeys> {
    using R = settings::SubscribeKeys;
    static constexpr std::string_view type_name = "SubscribeKeys";
    static constexpr auto fields = record::fields(field("p256dh", &R::p256dh, required),
                                                  field("auth", &R::auth, required));
};
template <>
struct Schema<settings::SubscribeRequest> {
    using R = settings::SubscribeRequest;
    static constexpr std::string_view type_name = "SubscribeRequest";
    static constexpr auto fields = record::fields(field("endpoint", &R::endpoint, required),
                                                  field("keys", &R::keys, required));
};
template <>
struct Schema<settings::UnsubscribeRequest> {
    static constexpr std::string_view type_name = "UnsubscribeRequest";
    static constexpr auto fields = record::fields(field("endpoint", &settings::UnsubscribeRequest::endpoint, required));
};

}  // namespace kestrova::record
