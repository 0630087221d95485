#pragma once

#include <chrono>
#include <thread>

namespace kestrova::test {

// Polls `condition` until it holds, for states that no event reports (a file
// written by a child, a process gone, a count reached). False when it still
// does not hold after `limit`, a generous bound that only a hang reaches.
template <typename F>
bool eventually(F condition, std::chrono::steady_clock::duration limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace kestrova::test
