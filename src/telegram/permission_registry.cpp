/*
 * Hands a button press to the coroutine waiting for it through a one-shot channel. insert stores
 * the sending end and returns the receiving end; resolve and remove take the sender out again. One
 * mutex guards the map, and insert and resolve let go of it before a sender is used or dropped.
 */
#include "telegram/permission_registry.hpp"

#include <optional>

namespace kestrova::telegram {

PermissionRegistry::Answer::Receiver PermissionRegistry::insert(const std::string& claw_id,
                                                                const std::string& request_id) {
    auto [sender, receiver] = Answer::create();
    std::optional<Answer::Sender> replaced;  // dropped after the lock is released
    {
        std::lock_guard lock(mutex_);
        // try_emplace leaves the sender unmoved when the key exists, so it can still be moved in
        // below.
        auto [it, inserted] = pending_.try_emplace(Key{claw_id, request_id}, std::move(sender));
        if (!inserted) {
            replaced.emplace(std::move(it->second));
            it->second = std::move(sender);
        }
    }
    return std::move(receiver);
}

void PermissionRegistry::remove(const std::string& claw_id, const std::string& request_id) {
    std::optional<Answer::Sender> removed;
    std::lock_guard lock(mutex_);
    auto it = pending_.find(Key{claw_id, request_id});
    if (it == pending_.end()) return;
    removed.emplace(std::move(it->second));
    pending_.erase(it);
}

bool PermissionRegistry::resolve(const std::string& claw_id, const std::string& request_id, bool allow) {
    std::optional<Answer::Sender> taken;
    {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(Key{claw_id, request_id});
        if (it == pending_.end()) return false;
        taken.emplace(std::move(it->second));
        // Erased under the lock before sending, so a second press of the same question finds no
        // entry and gets false.
        pending_.erase(it);
    }
    taken->send(allow);
    return true;
}

}  // namespace kestrova::telegram
