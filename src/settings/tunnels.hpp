/*
 * Holds the plain records for SSH tunnels, forwarded ports and Web Push subscriptions, and
 * describes their stored form. Each struct is paired with a Schema specialization that ties key
 * texts to member pointers and adds flags such as required and secret. A member added to a struct
 * needs a field entry as well, or the schema does not cover it.
 */
#pragma once

#include <cstdint>
#include <string>

#include "record/schema.hpp"
#include "settings/defaults.hpp"

namespace kestrova::settings {

// The SSH jump host of the port-forward rules. `password` holds the encrypted
// form that the settings update stores (empty: none).
struct SshTunnelConfig {
    std::string host;
    // 22 is the standard SSH port; the schema does not mark this field as required.
    std::uint16_t port = 22;
    std::string username;
    std::string password;
    friend bool operator==(const SshTunnelConfig&, const SshTunnelConfig&) = default;
};

// One port-forward rule; `direction` is "local" or "remote".
struct SshTunnelRule {
    std::string id;
    std::string label;
    // Plain text, so the type itself does not rule out a third value.
    std::string direction;
    // 0 is just the value of a freshly built rule: the schema marks both ports as required.
    std::uint16_t localPort = 0;
    std::string remoteHost = default_remote_host();
    std::uint16_t remotePort = 0;
    bool autoStart = false;
    friend bool operator==(const SshTunnelRule&, const SshTunnelRule&) = default;
};

// Equality covers both members, so the same port under another label is a different entry.
struct ForwardedPort {
    std::uint16_t port = 0;
    std::string label;
    friend bool operator==(const ForwardedPort&, const ForwardedPort&) = default;
};

// The names come from the Web Push API: p256dh is the browser's public key and auth its
// authentication secret, both needed to encrypt a message for it.
struct PushSubscriptionKeys {
    std::string p256dh;
    std::string auth;
    friend bool operator==(const PushSubscriptionKeys&, const PushSubscriptionKeys&) = default;
};

// One browser's Web Push subscription.
struct PushSubscription {
    // The address at the browser's push service to which messages for this subscription are sent.
    std::string endpoint;
    PushSubscriptionKeys keys;
    std::string createdAt;
    friend bool operator==(const PushSubscription&, const PushSubscription&) = default;
};

}  // namespace kestrova::settings

namespace kestrova::record {

// The password is marked secret and not required; the settings answer leaves it out, while the
// file keeps it.
template <>
struct Schema<settings::SshTunnelConfig> {
    using T = settings::SshTunnelConfig;
    static constexpr std::string_view type_name = "SshTunnelConfig";
    static constexpr auto fields = record::fields(field("host", &T::host, required), field("port", &T::port),
                                                  field("username", &T::username, required),
                                                  field("password", &T::password, secret));
};

// The key texts are the stored form: changing one would stop existing files from matching, whereas
// the member behind it can be renamed freely.
template <>
struct Schema<settings::SshTunnelRule> {
    using R = settings::SshTunnelRule;
    static constexpr std::string_view type_name = "SshTunnelRule";
    static constexpr auto fields = record::fields(
        field("id", &R::id, required), field("label", &R::label, required), field("direction", &R::direction, required),
        field("localPort", &R::localPort, required), field("remoteHost", &R::remoteHost),
        field("remotePort", &R::remotePort, required), field("autoStart", &R::autoStart));
};

template <>
struct Schema<settings::ForwardedPort> {
    using F = settings::ForwardedPort;
    static constexpr std::string_view type_name = "ForwardedPort";
    static constexpr auto fields = record::fields(field("port", &F::port, required),
                                                  field("label", &F::label, required));
};

template <>
struct Schema<settings::PushSubscriptionKeys> {
    using K = settings::PushSubscriptionKeys;
    static constexpr std::string_view type_name = "PushSubscriptionKeys";
    static constexpr auto fields = record::fields(field("p256dh", &K::p256dh, required),
                                                  field("auth", &K::auth, required));
};

// The keys member is a record of its own, described by the PushSubscriptionKeys schema above.
template <>
struct Schema<settings::PushSubscription> {
    using P = settings::PushSubscription;
    static constexpr std::string_view type_name = "PushSubscription";
    static constexpr auto fields = record::fields(field("endpoint", &P::endpoint, required),
                                                  field("keys", &P::keys, required),
                                                  field("createdAt", &P::createdAt, required));
};

}  // namespace kestrova::record
