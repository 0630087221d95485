/*
 * Runs the checks on a bot token and counts which tokens are being polled. Each check builds its
 * own HTTP client and a short-lived BotApi, then reads the loose JSON answer through the small
 * field helpers, which turn an absent or wrongly typed field into nullopt. fetch_chats consults
 * the count first and refuses a polled token. The count is the only state that changes; its mutex
 * is held just for the map access, never across a network call.
 */
#include "telegram/bot_access.hpp"

#include <map>

#include "telegram/requests.hpp"

namespace kestrova::telegram {

namespace {

// Bounds fetch_chats when new messages keep arriving, since a successful pass otherwise ends the
// loop only by bringing no updates.
constexpr int max_chat_passes = 10;

std::optional<std::string> text_field(const Json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::int64_t> int_field(const Json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

// The first kind present as an object decides: if its chat or integer id is missing, the answer is
// nullopt and later kinds are not tried.
std::optional<TelegramChatInfo> chat_of(const Json& update) {
    for (std::string_view kind : {"message", "edited_message", "channel_post", "edited_channel_post"}) {
        auto message = update.find(kind);
        if (message == update.end() || !message->is_object()) continue;
        auto chat = message->find("chat");
        if (chat == message->end() || !chat->is_object()) return std::nullopt;
        auto id = int_field(*chat, "id");
        if (!id) return std::nullopt;
        TelegramChatInfo info;
        info.id = *id;
        info.chatType = text_field(*chat, "type").value_or("");
        info.firstName = text_field(*chat, "first_name");
        info.lastName = text_field(*chat, "last_name");
        info.username = text_field(*chat, "username");
        info.title = text_field(*chat, "title");
        return info;
    }
    return std::nullopt;
}

}  // namespace

BotAccess::BotAccess(std::string api_base) : api_base_(std::move(api_base)) {}

BotApi BotAccess::bot(std::string token, HttpClient client) const {
    return BotApi(api_base_, std::move(token), std::move(client));
}

Task<std::expected<std::string, BotApiError>> BotAccess::get_me(std::string token,
                                                                std::optional<std::string> proxy_url) const {
    auto client = build_client(proxy_url, check_timeout_seconds);
    if (!client) co_return std::unexpected(std::move(client.error()));
    BotApi api = bot(std::move(token), std::move(*client));
    auto me = co_await api.call("getMe", GetMeRequest{});
    if (!me) co_return std::unexpected(std::move(me.error()));
    if (!me->is_object())
        co_return std::unexpected(BotApiError{BotApiError::Kind::decode, 0, "getMe answered no user"});
    if (auto username = text_field(*me, "username")) co_return *username;
    // A bot with neither name yields an empty string, which is still a success.
    co_return text_field(*me, "first_name").value_or("");
}

Task<std::expected<std::vector<TelegramChatInfo>, BotApiError>> BotAccess::fetch_chats(
    std::string token, std::optional<std::string> proxy_url) const {
    auto client = build_client(proxy_url, check_timeout_seconds);
    if (!client) co_return std::unexpected(std::move(client.error()));
    // Has to come before the token is moved into the BotApi and before the first getUpdates.
    if (is_polled(token)) co_return std::unexpected(BotApiError{BotApiError::Kind::polled_bot});
    BotApi api = bot(std::move(token), std::move(*client));
    std::optional<std::int64_t> offset;
    std::map<std::int64_t, TelegramChatInfo> chats;
    for (int pass = 0; pass < max_chat_passes; ++pass) {
        GetUpdatesRequest params{offset, 0, {"message"}};
        auto updates = co_await api.call("getUpdates", params);
        if (!updates) co_return std::unexpected(std::move(updates.error()));
        if (!updates->is_array() || updates->empty()) break;
        for (const Json& update : *updates) {
            if (!update.is_object()) continue;
            // Sending the last id plus one confirms everything before it: after update 41 the next
            // pass asks from 42.
            if (auto id = int_field(update, "update_id")) offset = *id + 1;
            // A chat seen again keeps its first record, and the ordered map returns the chats by
            // ascending id.
            if (auto chat = chat_of(update)) chats.try_emplace(chat->id, std::move(*chat));
        }
    }
    std::vector<TelegramChatInfo> out;
    out.reserve(chats.size());
    for (auto& [id, chat] : chats) out.push_back(std::move(chat));
    co_return out;
}

void BotAccess::poll_started(const std::string& token) {
    std::lock_guard lock(polled_mutex_);
    // A count rather than a flag: with two polls started and one ended, 1 remains and the token is
    // still polled.
    ++polled_[token];
}

void BotAccess::poll_ended(const std::string& token) {
    std::lock_guard lock(polled_mutex_);
    auto it = polled_.find(token);
    if (it == polled_.end()) return;
    // Erasing at zero lets is_polled test for mere presence.
    if (--it->second == 0) polled_.erase(it);
}

bool BotAccess::is_polled(const std::string& token) const {
    std::lock_guard lock(polled_mutex_);
    return polled_.contains(token);
}

}  // namespace kestrova::telegram
