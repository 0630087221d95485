#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "util/oneshot.hpp"

namespace kestrova::telegram {

// The permission questions waiting for a button press, keyed by claw and
// request id: a chat of one claw can never answer another claw's question.
class PermissionRegistry {
public:
    using Answer = util::OneShot<bool>;  // true: allow

    // Replaces an entry with the same key; its waiter sees its answer channel close.
    Answer::Receiver insert(const std::string& claw_id, const std::string& request_id);
    void remove(const std::string& claw_id, const std::string& request_id);
    // Takes the entry out and hands it the answer; false when there was none.
    bool resolve(const std::string& claw_id, const std::string& request_id, bool allow);

private:
    using Key = std::pair<std::string, std::string>;
    std::mutex mutex_;
    std::map<Key, Answer::Sender> pending_;
};

}  // namespace kestrova::telegram
