/*
 * Hands out the public push key and keeps the browsers' subscriptions, both in the shared settings
 * document. A change takes the write lock, edits the document, copies it, unlocks and then saves
 * the copy, so other requests do not wait for the save. The answer is sent after the save has
 * ended.
 */
#include "routes/push/push_routes.hpp"

#include "http/json_body.hpp"
#include "platform/time.hpp"
#include "push/subscriptions.hpp"
#include "push/vapid.hpp"
#include "record/engine.hpp"
#include "routes/push/requests.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"
#include "settings/store.hpp"

namespace kestrova::routes::push {
// Holds the public half alone, so the private key has no field by which to reach an answer.
struct VapidKeyAnswer {
    std::string publicKey;
};
}  // namespace kestrova::routes::push

template <>
struct kestrova::record::Schema<kestrova::routes::push::VapidKeyAnswer> {
    static constexpr std::string_view type_name = "VapidKeyAnswer";
    static constexpr auto fields = record::fields(field("publicKey", &routes::push::VapidKeyAnswer::publicKey));
};
KESTROVA_RECORD_WRITER(kestrova::routes::push::VapidKeyAnswer)

namespace kestrova::routes::push {

namespace {

// Both halves must be present: with just one stored, vapid_key makes a new pair and replaces both.
bool has_key_pair(const settings::AppSettings& doc) { return doc.vapidPublicKey && doc.vapidPrivateKey; }

http::Response public_key_answer(const std::string& key) {
    return http::json_text(200, record::to_json_text(VapidKeyAnswer{key}));
}

// Saves a copy taken under the write lock, which the caller has released.
Task<http::Response> save_and_answer(settings::SettingsCopy copy) {
    auto saved = co_await settings::save_settings_async(std::move(copy));
    if (!saved) co_return http::text(500, saved.error().message);
    co_return http::empty(200);
}

}  // namespace

Task<http::Response> vapid_key(const PushContext& ctx, http::Request&) {
    {
        // The inner block drops the read lock before the write lock is asked for; still holding
        // it, this call could wait for itself.
        auto doc = co_await ctx.settings->read();
        if (has_key_pair(*doc)) co_return public_key_answer(*doc->vapidPublicKey);
    }
    auto doc = co_await ctx.settings->write();
    // Tested again: concurrent first calls create one pair.
    if (has_key_pair(*doc)) co_return public_key_answer(*doc->vapidPublicKey);
    auto pair = kestrova::push::generate_vapid_key_pair();
    // Returns before the document is touched, so a failed generation leaves no half pair.
    if (!pair) co_return http::text(500, pair.error().message());
    // Copied, not moved, because the answer at the end still reads the public key from `pair`; the
    // private key is not needed again.
    doc->vapidPublicKey = pair->public_key;
    doc->vapidPrivateKey = std::move(pair->private_key);
    // Copied before unlocking, as another request may change the document right after.
    auto copy = doc.copy();
    doc.unlock();
    auto saved = co_await settings::save_settings_async(std::move(copy));
    if (!saved) co_return http::text(500, saved.error().message);
    co_return public_key_answer(pair->public_key);
}

Task<http::Response> subscribe(const PushContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<SubscribeRequest>(req);
    if (!body) co_return std::move(body.error());
    // Built before the lock is taken, which keeps the locked part short. The time is the server's
    // own, not one sent by the browser.
    settings::PushSubscription entry{
        std::move(body->endpoint), {std::move(body->keys.p256dh), std::move(body->keys.auth)}, platform::now_rfc3339()};
    auto doc = co_await ctx.settings->write();
    kestrova::push::add_subscription(doc->pushSubscriptions, std::move(entry));
    auto copy = doc.copy();
    doc.unlock();
    co_return co_await save_and_answer(std::move(copy));
}

Task<http::Response> unsubscribe(const PushContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<UnsubscribeRequest>(req);
    // The error is already a full response and goes out before the settings are locked.
    if (!body) co_return std::move(body.error());
    auto doc = co_await ctx.settings->write();
    kestrova::push::remove_subscription(doc->pushSubscriptions, body->endpoint);
    // Saved also when nothing was removed.
    auto copy = doc.copy();
    doc.unlock();
    co_return co_await save_and_answer(std::move(copy));
}

}  // namespace kestrova::routes::push
