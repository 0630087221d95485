#pragma once

#include <memory>

#include "http/request.hpp"
#include "http/response.hpp"
#include "util/awaitable.hpp"

namespace kestrova::settings {
class SettingsHandle;
}

// The Web Push key and the browsers' subscriptions, kept in the settings. A
// failed save answers 500 with its text as plain text.
namespace kestrova::routes::push {

struct PushContext {
    std::shared_ptr<settings::SettingsHandle> settings;
};

// {"publicKey": ...}; the pair is created and saved on the first call.
Task<http::Response> vapid_key(const PushContext& ctx, http::Request& req);
// 200 with no body.
Task<http::Response> subscribe(const PushContext& ctx, http::Request& req);
Task<http::Response> unsubscribe(const PushContext& ctx, http::Request& req);

}  // namespace kestrova::routes::push
