/*
 * Drives the push endpoints over HTTP and compares up to three views of the result: the answer
 * itself, the settings in memory from app.live() and the settings file from app.saved(). The first
 * tests cover the VAPID key pair: how it is made, when a stored one is kept, and what parallel
 * calls or a failed save do to it. The later ones store and remove subscriptions, mostly through
 * subscribe, unsubscribe and saved_endpoints. Every test builds its own TestApp, so no test relies
 * on another having run.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

#include "support/pattern.hpp"
#include "support/test_app.hpp"
#include "util/base64.hpp"

namespace kestrova::test {
namespace {

using Json = nlohmann::ordered_json;

// Uses EXPECT because ASSERT cannot stand in a function that returns a value. After a wrong status
// the parse below still runs, and throws when the body is not JSON or has no publicKey.
std::string vapid_key(TestApp& app) {
    auto answer = app.client().get("/api/push/vapid-key");
    EXPECT_EQ(answer.status, 200u) << answer.body;
    EXPECT_EQ(answer.header("content-type"), "application/json");
    return Json::parse(answer.body).at("publicKey").get<std::string>();
}

// d·G on P-256, uncompressed, for checking a stored pair.
std::string public_point(const std::string& scalar) {
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    // The scalar's bytes are read as one big-endian number, the form in which the private key is
    // stored.
    BIGNUM* d = BN_bin2bn(reinterpret_cast<const unsigned char*>(scalar.data()), int(scalar.size()), nullptr);
    EC_POINT* point = EC_POINT_new(group);
    EC_POINT_mul(group, point, d, nullptr, nullptr, nullptr);
    // 65 bytes: one format byte, then 32 for x and 32 for y.
    std::string out(65, '\0');
    EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, reinterpret_cast<unsigned char*>(out.data()), 65,
                       nullptr);
    // A private key must lie between 1 and the group order minus 1. Outside that range the
    // function returns an empty string, which can never equal a 65-byte point, so the caller's
    // single comparison checks the range as well.
    bool in_range = !BN_is_zero(d) && BN_cmp(d, EC_GROUP_get0_order(group)) < 0;
    EC_POINT_free(point);
    BN_free(d);
    EC_GROUP_free(group);
    return in_range ? out : std::string();
}

// Follows a new pair from the answer to the settings file, then proves that a second request
// reuses it.
TEST(PushRoutes, VapidKeyIsCreatedOnceAsAValidPair) {
    TestApp app;
    auto key = vapid_key(app);
    // 65 bytes are 520 bits; at 6 bits a character without padding that makes 87 characters.
    EXPECT_EQ(key.size(), 87u);
    auto point = util::base64url_decode(key);
    ASSERT_TRUE(point);
    ASSERT_EQ(point->size(), 65u);
    // 0x04 is the format byte of an uncompressed point.
    EXPECT_EQ((*point)[0], '\x04');

    auto saved = app.saved();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->vapidPublicKey, key);
    ASSERT_TRUE(saved->vapidPrivateKey);
    // 32 bytes are 256 bits, which take 43 characters without padding.
    EXPECT_EQ(saved->vapidPrivateKey->size(), 43u);
    auto scalar = util::base64url_decode(*saved->vapidPrivateKey);
    ASSERT_TRUE(scalar);
    ASSERT_EQ(scalar->size(), 32u);
    // Rebuilding the public point from the private scalar shows that the two halves belong
    // together, which the length checks alone cannot.
    EXPECT_EQ(public_point(*scalar), *point);

    // Answered from the settings without saving again.
    std::filesystem::remove(app.settings_file());
    // With the file deleted, any save during this request would bring it back, so its absence
    // afterwards shows that nothing was written.
    EXPECT_EQ(vapid_key(app), key);
    EXPECT_FALSE(std::filesystem::exists(app.settings_file()));
}

TEST(PushRoutes, AStoredPairIsAnsweredAsItIsAndALoneHalfIsReplaced) {
    struct Case {
        std::optional<std::string> public_key;
        std::optional<std::string> private_key;
        bool replaced;
    };
    // What counts is whether both halves are present, not whether they are usable: an empty string
    // is a present half and is kept, while a missing one makes the whole pair new.
    const std::vector<Case> cases = {
        {"only-public", std::nullopt, true},
        {std::nullopt, "only-private", true},
        {"", "anything", false},
        {"hand-edited", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.public_key.value_or("(none)") + " / " + c.private_key.value_or("(none)"));
        TestApp::Options options;
        options.document.vapidPublicKey = c.public_key;
        options.document.vapidPrivateKey = c.private_key;
        TestApp app(std::move(options));
        auto key = vapid_key(app);
        auto live = app.live();
        if (c.replaced) {
            EXPECT_EQ(key.size(), 87u);
            EXPECT_EQ(live.vapidPublicKey, key);
            // With "only-public" the old private half is nullopt, so this asks for one to exist
            // now; with "only-private" it asks that the old one was not kept beside a new public
            // key.
            EXPECT_NE(live.vapidPrivateKey, c.private_key);
            EXPECT_EQ(live.vapidPrivateKey->size(), 43u);
        } else {
            EXPECT_EQ(key, *c.public_key);
            EXPECT_EQ(live.vapidPrivateKey, c.private_key);
            // The document given in the options is not in the file at the start, so an empty
            // saved() means the request did not save.
            EXPECT_FALSE(app.saved());
        }
    }
}

TEST(PushRoutes, ConcurrentFirstCallsAnswerOneKey) {
    TestApp app;
    std::vector<std::future<std::string>> calls;
    // std::launch::async gives each call a thread of its own. The default policy may put the calls
    // off until get(), which would run them one after the other and test no race.
    for (int i = 0; i < 4; ++i) calls.push_back(std::async(std::launch::async, [&app] { return vapid_key(app); }));
    std::set<std::string> keys;
    for (auto& call : calls) keys.insert(call.get());
    // Equal keys fall together in the set, so a size of 1 means all four callers got the same key.
    EXPECT_EQ(keys.size(), 1u);
    EXPECT_EQ(app.live().vapidPublicKey, *keys.begin());
}

TEST(PushRoutes, AFailedSaveAnswersItsTextAndKeepsTheKeyInMemory) {
    TestApp app;
    // A file where the configuration folder should be: every save fails.
    std::filesystem::remove_all(app.config_dir());
    { std::ofstream(app.config_dir()) << "not a folder"; }
    auto failed = app.client().get("/api/push/vapid-key");
    EXPECT_EQ(failed.status, 500u);
    EXPECT_EQ(failed.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_FALSE(failed.body.empty());
    // The pair is put into the settings before the save is tried and is not taken back when that
    // fails.
    auto key = app.live().vapidPublicKey;
    ASSERT_TRUE(key);
    // vapid_key expects status 200 although saves still fail, so this also shows that a pair
    // already in memory is answered without another save.
    EXPECT_EQ(vapid_key(app), *key);

    auto subscribe = app.client().send(json_request(
        "POST", "/api/push/subscribe", R"({"endpoint":"https://push.example/a","keys":{"p256dh":"P","auth":"A"}})"));
    EXPECT_EQ(subscribe.status, 500u);
    EXPECT_EQ(subscribe.header("content-type"), "text/plain; charset=utf-8");
    // As with the key, the subscription stays in memory although the client was told 500.
    EXPECT_EQ(app.live().pushSubscriptions.size(), 1u);
}

// Returns the status for the caller to judge, but itself fails the test when the answer carries a
// body.
unsigned subscribe(TestApp& app, const std::string& endpoint, const std::string& p256dh = "P",
                   const std::string& auth = "A") {
    Json body = {{"endpoint", endpoint}, {"keys", {{"p256dh", p256dh}, {"auth", auth}}}};
    auto answer = app.client().send(json_request("POST", "/api/push/subscribe", body.dump()));
    EXPECT_TRUE(answer.body.empty()) << answer.body;
    return answer.status;
}

unsigned unsubscribe(TestApp& app, const std::string& endpoint) {
    Json body = {{"endpoint", endpoint}};
    auto answer = app.client().send(json_request("DELETE", "/api/push/unsubscribe", body.dump()));
    EXPECT_TRUE(answer.body.empty()) << answer.body;
    return answer.status;
}

// Reads the file, not the memory. value() throws when there is no saved document, so a call also
// proves that a save took place.
std::vector<std::string> saved_endpoints(const TestApp& app) {
    std::vector<std::string> endpoints;
    auto saved = app.saved().value();
    for (const auto& s : saved.pushSubscriptions) endpoints.push_back(s.endpoint);
    return endpoints;
}

TEST(PushRoutes, SubscriptionsAreKeptOncePerEndpointInOrder) {
    TestApp app;
    // Empty key strings are accepted; only their presence is required.
    EXPECT_EQ(subscribe(app, "https://push.example/A", "", ""), 200u);
    auto first = app.saved().value().pushSubscriptions;
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].keys.p256dh, "");
    EXPECT_TRUE(matches(first[0].createdAt, utc_offset_time_pattern)) << first[0].createdAt;

    subscribe(app, "https://push.example/B");
    subscribe(app, "https://push.example/a");  // another endpoint: letter case counts
    // Subscribing again drops the old entry and appends the new one, so A, B, a becomes B, a, A
    // and A carries the new keys.
    EXPECT_EQ(subscribe(app, "https://push.example/A", "P2", "A2"), 200u);
    EXPECT_EQ(saved_endpoints(app),
              (std::vector<std::string>{"https://push.example/B", "https://push.example/a", "https://push.example/A"}));
    EXPECT_EQ(app.saved()->pushSubscriptions.back().keys, (settings::PushSubscriptionKeys{"P2", "A2"}));

    EXPECT_EQ(unsubscribe(app, "https://push.example/a"), 200u);
    EXPECT_EQ(saved_endpoints(app), (std::vector<std::string>{"https://push.example/B", "https://push.example/A"}));

    // Not stored: no error, and the document is saved anyway.
    std::filesystem::remove(app.settings_file());
    EXPECT_EQ(unsubscribe(app, "https://push.example/none"), 200u);
    EXPECT_EQ(saved_endpoints(app), (std::vector<std::string>{"https://push.example/B", "https://push.example/A"}));
}

TEST(PushRoutes, HandWrittenDuplicatesAreAllReplacedOrRemoved) {
    TestApp::Options options;
    // The endpoint alone decides what is a duplicate, so one request has to act on both twins and
    // not stop at the first.
    settings::PushSubscription twin{"https://push.example/T", {"p", "a"}, "2024-01-01T00:00:00+00:00"};
    options.document.pushSubscriptions = {twin, twin};
    TestApp app(std::move(options));
    subscribe(app, "https://push.example/T", "new", "new");
    ASSERT_EQ(app.saved()->pushSubscriptions.size(), 1u);
    EXPECT_EQ(app.saved()->pushSubscriptions[0].keys.p256dh, "new");

    // Removal needs a fresh app, since the first one holds a single entry by now.
    TestApp::Options again;
    again.document.pushSubscriptions = {twin, twin};
    TestApp other(std::move(again));
    unsubscribe(other, "https://push.example/T");
    EXPECT_TRUE(other.saved()->pushSubscriptions.empty());
}

TEST(PushRoutes, BodiesAreReadStrictlyButExtraKeysPass) {
    TestApp app;
    // In turn: no keys, keys without auth, an endpoint of the wrong type, and a body that is not
    // JSON. The check accepts any 4xx status.
    for (const char* body : {R"({"endpoint":"e"})", R"({"endpoint":"e","keys":{"p256dh":"p"}})",
                             R"({"endpoint":1,"keys":{"p256dh":"p","auth":"a"}})", "not json"}) {
        SCOPED_TRACE(body);
        auto answer = app.client().send(json_request("POST", "/api/push/subscribe", body));
        EXPECT_GE(answer.status, 400u);
        EXPECT_LT(answer.status, 500u);
    }
    EXPECT_TRUE(app.live().pushSubscriptions.empty());

    auto extra = app.client().send(json_request("POST", "/api/push/subscribe",
                                                R"({"endpoint":"e","x":1,"keys":{"p256dh":"p","auth":"a","y":2}})"));
    EXPECT_EQ(extra.status, 200u);
    // A body may also be an array with the fields by position: the endpoint first, then the keys
    // as p256dh and auth.
    auto array_form = app.client().send(json_request("POST", "/api/push/subscribe", R"(["f",["p","a"]])"));
    EXPECT_EQ(array_form.status, 200u);
    EXPECT_EQ(saved_endpoints(app), (std::vector<std::string>{"e", "f"}));
    auto file = Json::parse(std::ifstream(app.settings_file()));
    // The unknown key "y" was let through on input but must not reach the file, hence the
    // comparison of the whole object.
    EXPECT_EQ(file["pushSubscriptions"][0]["keys"], (Json{{"p256dh", "p"}, {"auth", "a"}}));
}

}  // namespace
}  // namespace kestrova::test
