#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "claws/runtime.hpp"
#include "telegram/bot_api.hpp"

namespace kestrova::claws {
class ClawManager;
}

namespace kestrova::telegram {

extern const std::string_view help_text;

// "Status: idle\nQueue: 2\nErrors: 1\nLast activity: 1500ms ago".
std::string status_reply(const claws::ClawStatus& status, std::uint64_t now_ms);

// The reply to one admitted message: a command's answer, or the claw's answer
// to the text as a request from "telegram". "/new" restarts the claw in a task
// of its own, since the restart stops the bridge that handles this message.
Task<std::string> reply_to_message(std::shared_ptr<claws::ClawManager> claws, std::string claw_id, std::string text);

// Replies to the message's chat.
Task<void> handle_message(std::shared_ptr<claws::ClawManager> claws, std::string claw_id, std::int64_t chat_id,
                          std::string text, const BotApi& bot);

}  // namespace kestrova::telegram
