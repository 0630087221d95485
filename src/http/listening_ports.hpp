#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace kestrova::http {

// The ports this server listens on, so that nothing it forwards is sent back
// to it. Filled as listeners start; read from any thread without a lock.
class ListeningPorts {
public:
    void add(std::uint16_t port) { word(port).fetch_or(bit(port), std::memory_order_relaxed); }
    bool contains(std::uint16_t port) const { return (word(port).load(std::memory_order_relaxed) & bit(port)) != 0; }

private:
    static std::uint64_t bit(std::uint16_t port) { return std::uint64_t{1} << (port % 64); }
    std::atomic<std::uint64_t>& word(std::uint16_t port) { return words_[port / 64]; }
    const std::atomic<std::uint64_t>& word(std::uint16_t port) const { return words_[port / 64]; }

    std::array<std::atomic<std::uint64_t>, 65536 / 64> words_{};
};

}  // namespace kestrova::http
