#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "acp/activity_parser.hpp"

namespace kestrova::terminal {

// What an agent command-line program is seen doing in its terminal, as the
// activity parser records it.
using acp::ActivityKind;
using acp::TerminalActivity;

// A text submitted to an agent terminal.
struct UserMessageRecord {
    std::string text;
    std::uint64_t ts = 0;  // milliseconds since the Unix epoch
};

// A list shared between a terminal's writers and its readers; every access
// holds the lock for one append or one copy.
template <typename T>
class SharedList {
public:
    void push(T item) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
    }
    std::vector<T> snapshot() const {
        std::lock_guard lock(mutex_);
        return items_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<T> items_;
};

using ActivityLog = SharedList<TerminalActivity>;
using UserMessageLog = SharedList<UserMessageRecord>;

// Milliseconds since the Unix epoch now (0 before 1970).
std::uint64_t unix_millis_now();

}  // namespace kestrova::terminal
