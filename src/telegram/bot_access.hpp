#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "telegram/bot_api.hpp"
#include "telegram/records.hpp"

namespace kestrova::telegram {

inline constexpr std::uint32_t check_timeout_seconds = 10;

// Where the Bot API is and which bot tokens running bridges poll: what the
// token checks and the bridges share.
class BotAccess {
public:
    explicit BotAccess(std::string api_base = std::string(public_api_base));

    const std::string& api_base() const { return api_base_; }
    BotApi bot(std::string token, HttpClient client) const;

    // The bot's user name, else its first name.
    Task<std::expected<std::string, BotApiError>> get_me(std::string token, std::optional<std::string> proxy_url) const;
    // The chats of the bot's waiting updates, which this reads and thereby confirms.
    // Refused (polled_bot) while a bridge polls the token: its updates belong to the claw.
    Task<std::expected<std::vector<TelegramChatInfo>, BotApiError>> fetch_chats(
        std::string token, std::optional<std::string> proxy_url) const;

    void poll_started(const std::string& token);
    void poll_ended(const std::string& token);
    bool is_polled(const std::string& token) const;

private:
    std::string api_base_;
    mutable std::mutex polled_mutex_;
    std::unordered_map<std::string, std::size_t> polled_;
};

}  // namespace kestrova::telegram
