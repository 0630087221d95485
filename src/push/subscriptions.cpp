/*
 * Edits the caller's list in place; adding goes through removal first, which keeps endpoints
 * unique.
 */
#include "push/subscriptions.hpp"

namespace kestrova::push {

void add_subscription(std::vector<settings::PushSubscription>& list, settings::PushSubscription subscription) {
    // Must precede the move, which takes away the text this view points to.
    remove_subscription(list, subscription.endpoint);
    list.push_back(std::move(subscription));
}

void remove_subscription(std::vector<settings::PushSubscription>& list, std::string_view endpoint) {
    std::erase_if(list, [&](const settings::PushSubscription& s) { return s.endpoint == endpoint; });
}

}  // namespace kestrova::push
