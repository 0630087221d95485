#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "terminal/activity.hpp"
#include "terminal/terminal_event.hpp"

namespace kestrova::routes::terminals {

// Messages a client sends on the terminal WebSocket.
struct InputMessage {
    std::string data;  // bytes for the terminal, as they are
};
struct SubmitMessage {
    std::string data;  // a text to type and enter
};
struct ResizeMessage {
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
};
struct SlashCommandPartMessage {
    std::string args;
};
using WsClientMessage = std::variant<InputMessage, SubmitMessage, ResizeMessage, SlashCommandPartMessage>;

// Reads one client frame strictly: one JSON object whose "type" is exactly
// "input", "submit", "resize" or "slash-command-part", with the fields of that
// type each given once with its JSON type ("cols" and "rows": integers 0 to
// 65535); other keys are skipped. Anything else is nullopt.
std::optional<WsClientMessage> parse_client_message(std::string_view text);

// Server messages: one compact JSON object each, "type" first.
std::string output_message(std::string_view text);
std::string ready_message();
std::string event_message(const terminal::TerminalEvent& event);
std::string user_message(const terminal::UserMessageRecord& record);
std::string activity_message(const terminal::TerminalActivity& activity);

}  // namespace kestrova::routes::terminals
