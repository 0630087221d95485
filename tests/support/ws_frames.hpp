#pragma once

// Reading the session socket's JSON frames in tests, and waiting for states
// that no frame announces (support/eventually.hpp, included for the users).

#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/eventually.hpp"
#include "support/http_client.hpp"
#include "support/ws_client.hpp"

namespace kestrova::test {

// The next frame as JSON; null when the server closed the socket.
inline nlohmann::ordered_json next_frame(WsClient& ws) {
    auto text = ws.read();
    if (!text) return nullptr;
    return nlohmann::ordered_json::parse(*text);
}

// Frames up to and including the first of `type`; what came before the close
// when the socket closes first (the caller's check of the last frame fails).
inline std::vector<nlohmann::ordered_json> frames_until(WsClient& ws, std::string_view type) {
    std::vector<nlohmann::ordered_json> frames;
    for (;;) {
        auto frame = next_frame(ws);
        if (frame.is_null()) {
            ADD_FAILURE() << "socket closed before a " << type << " frame";
            return frames;
        }
        frames.push_back(std::move(frame));
        if (frames.back()["type"] == type) return frames;
    }
}

inline std::vector<std::uint64_t> seqs_of(const std::vector<nlohmann::ordered_json>& frames) {
    std::vector<std::uint64_t> seqs;
    for (const auto& f : frames) seqs.push_back(f.value("seq", std::uint64_t{0}));
    return seqs;
}

// Each number one above the one before it.
inline bool consecutive(const std::vector<std::uint64_t>& seqs) {
    for (std::size_t i = 1; i < seqs.size(); ++i)
        if (seqs[i] != seqs[i - 1] + 1) return false;
    return true;
}

}  // namespace kestrova::test
