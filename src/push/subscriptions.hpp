#pragma once

// The browsers' push subscriptions as the settings keep them: one entry per
// endpoint (compared byte for byte), oldest first.

#include <string>
#include <string_view>
#include <vector>

#include "settings/tunnels.hpp"

namespace kestrova::push {

// Drops every entry of `subscription.endpoint`, then appends it: a known
// endpoint takes the new keys and time and moves to the end.
void add_subscription(std::vector<settings::PushSubscription>& list, settings::PushSubscription subscription);

// Drops every entry of `endpoint`; none is no error.
void remove_subscription(std::vector<settings::PushSubscription>& list, std::string_view endpoint);

}  // namespace kestrova::push
