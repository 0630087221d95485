#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/test_server.hpp"

// A Bot API for tests on 127.0.0.1: getMe for the bots it knows (other tokens
// are refused with 401 "Unauthorized"), getUpdates with offsets and long
// polls over the updates a test pushes, sendMessage (optionally refusing HTML
// as Telegram refuses entities it cannot parse) and answerCallbackQuery. It
// records every call.
namespace kestrova::test {

struct TelegramCall {
    std::string token;
    std::string method;
    nlohmann::ordered_json params;
    std::optional<std::string> via;  // the Via header a proxy adds
};

class FakeTelegramServer {
public:
    FakeTelegramServer();
    ~FakeTelegramServer();
    FakeTelegramServer(const FakeTelegramServer&) = delete;
    FakeTelegramServer& operator=(const FakeTelegramServer&) = delete;

    // "http://127.0.0.1:<port>", the base of the Bot API.
    std::string url() const;
    // A bot whose getMe answers `me` (a user object).
    void add_bot(const std::string& token, nlohmann::ordered_json me);
    // Queued for the bot's getUpdates; each update carries its own "update_id".
    void push_update(const std::string& token, nlohmann::ordered_json update);
    // sendMessage with parse_mode "HTML" answers 400 "Bad Request: can't parse entities: ...".
    void refuse_html(bool refuse);

    std::vector<TelegramCall> calls() const;
    std::vector<TelegramCall> calls(const std::string& method) const;
    // Waits until `done` holds for the calls so far; false when it never did.
    bool wait_for(const std::function<bool(const std::vector<TelegramCall>&)>& done,
                  std::chrono::seconds limit = std::chrono::seconds(60)) const;
    // Waits until at least `count` calls of `method` were made.
    bool wait_calls(const std::string& method, std::size_t count) const;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::unique_ptr<TestServer> server_;
};

// Updates as Telegram sends them.
nlohmann::ordered_json text_update(std::int64_t update_id, std::int64_t chat_id, const std::string& text);
nlohmann::ordered_json button_update(std::int64_t update_id, std::int64_t user_id, const std::string& data);

}  // namespace kestrova::test
