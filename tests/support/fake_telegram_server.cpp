/*
 * Plays a bot API over a loopback HTTP server: the handler splits the path into token and method,
 * records the call, checks the token and answers by method. The test and the handler coroutines
 * share one State guarded by its mutex, and each recorded call wakes the tests waiting for it.
 * Pushed updates stay in a queue per token until a later getUpdates confirms them by offset. A
 * getUpdates that finds nothing looks again at short intervals until an update, its timeout or the
 * server's closing ends it.
 */
#include "support/fake_telegram_server.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/body.hpp"

namespace kestrova::test {

using Json = nlohmann::ordered_json;

struct FakeTelegramServer::State {
    mutable std::mutex mutex;
    // Notified when a call is recorded; a pushed update does not signal it, as getUpdates finds
    // updates by polling.
    mutable std::condition_variable changed;
    std::map<std::string, Json> bots;
    std::map<std::string, std::deque<Json>> updates;
    std::vector<TelegramCall> calls;
    bool refuse_html = false;
    bool closing = false;
    // Shared by all bots and chats, so ids run 1, 2, 3 across the whole server.
    std::int64_t next_message_id = 1;
};

namespace {

// Turns "123%3Aabc" into "123:abc", for clients that escape the colon in a token.
std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The bound still decodes an escape at the very end of the text; a "%" with fewer than two
        // characters after it is kept as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

http::Response answer(unsigned status, const Json& body) { return http::json_text(status, body.dump()); }

http::Response ok(Json result) { return answer(200, Json{{"ok", true}, {"result", std::move(result)}}); }

// The status goes out twice, as the HTTP status and as "error_code" in the body.
http::Response refused(unsigned status, const std::string& description) {
    return answer(status, Json{{"ok", false}, {"error_code", status}, {"description", description}});
}

// The bot's updates from `offset` on; those below it are confirmed and dropped.
Json take_updates(FakeTelegramServer::State& state, const std::string& token, const Json& params) {
    // Needs state.mutex held by the caller. A bot without updates gets an empty queue here.
    auto& queue = state.updates[token];
    // With 10, 11 and 12 queued, offset 12 drops 10 and 11 and returns 12. Dropping stops at the
    // first id not below the offset, so updates must be pushed in rising order of id. Without an
    // integer offset nothing is dropped and the next call returns the same updates again.
    if (params.contains("offset") && params["offset"].is_number_integer()) {
        std::int64_t offset = params["offset"].get<std::int64_t>();
        while (!queue.empty() && queue.front()["update_id"].get<std::int64_t>() < offset) queue.pop_front();
    }
    Json out = Json::array();
    for (const Json& update : queue) {
        // Updates past the first 100 remain queued and come once earlier ones are confirmed.
        if (out.size() == 100) break;
        out.push_back(update);
    }
    return out;
}

}  // namespace

FakeTelegramServer::FakeTelegramServer() : state_(std::make_shared<State>()) {
    auto state = state_;
    http::Handler handler = [state](http::Request& req) -> Task<http::Response> {
        std::string_view target = req.target;
        if (!target.starts_with("/bot")) co_return refused(404, "Not Found");
        // "/bot123:abc/getMe" leaves "123:abc/getMe", which the last slash splits into token and
        // method.
        target.remove_prefix(4);
        auto slash = target.rfind('/');
        if (slash == std::string_view::npos) co_return refused(404, "Not Found");
        TelegramCall call{percent_decoded(target.substr(0, slash)), std::string(target.substr(slash + 1)),
                          Json::object(), std::nullopt};
        if (auto via = req.header("via")) call.via = std::string(*via);
        if (auto body = co_await http::read_body(req); body && !body->empty()) {
            // The last argument makes parse return a discarded value instead of throwing. An empty
            // or unreadable body leaves `params` an empty object.
            call.params = Json::parse(*body, nullptr, false);
            // Answered before the call is recorded, so calls() does not show it.
            if (call.params.is_discarded()) co_return refused(400, "Bad Request: invalid JSON");
        }
        std::optional<Json> me;
        bool refuse_html = false;
        {
            // The call is recorded before its token is checked, so refused tokens show up in
            // calls() too. The bot and the flag are copied out so that the lock is not held across
            // a later co_await.
            std::lock_guard lock(state->mutex);
            state->calls.push_back(call);
            if (auto bot = state->bots.find(call.token); bot != state->bots.end()) me = bot->second;
            refuse_html = state->refuse_html;
        }
        state->changed.notify_all();
        if (!me) co_return refused(401, "Unauthorized");
        if (call.method == "getMe") co_return ok(*me);
        if (call.method == "answerCallbackQuery") co_return ok(true);
        if (call.method == "sendMessage") {
            // The same message sent again without parse_mode "HTML" succeeds, which lets a test
            // follow a fallback to plain text.
            if (refuse_html && call.params.value("parse_mode", "") == "HTML")
                co_return refused(400, "Bad Request: can't parse entities: Unsupported start tag");
            std::lock_guard lock(state->mutex);
            co_return ok(Json{{"message_id", state->next_message_id++}});
        }
        if (call.method != "getUpdates") co_return refused(404, "Not Found: method not found");
        // A missing timeout counts as 0: the deadline has then passed at the first look, and the
        // answer comes at once even when it is empty.
        std::int64_t wait_seconds = call.params.value("timeout", 0);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
        asio::steady_timer pause(co_await asio::this_coro::executor);
        for (;;) {
            {
                // Held for one look at the queue and released before the pause, so push_update and
                // other requests get their turn.
                std::lock_guard lock(state->mutex);
                Json updates = take_updates(*state, call.token, call.params);
                if (!updates.empty() || state->closing || std::chrono::steady_clock::now() >= deadline)
                    co_return ok(std::move(updates));
            }
            // Bounds how late a new update or `closing` is noticed, to about 5 ms plus scheduling.
            pause.expires_after(std::chrono::milliseconds(5));
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
        }
    };
    server_ = std::make_unique<TestServer>(std::move(handler), 2);
}

FakeTelegramServer::~FakeTelegramServer() {
    {
        // The flag is set and the lock released before the server is stopped, because a waiting
        // getUpdates needs the mutex to see the flag and return ahead of its deadline.
        std::lock_guard lock(state_->mutex);
        state_->closing = true;
    }
    server_.reset();
}

std::string FakeTelegramServer::url() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }

void FakeTelegramServer::add_bot(const std::string& token, Json me) {
    std::lock_guard lock(state_->mutex);
    // A known token gets the new user object and keeps its queued updates.
    state_->bots[token] = std::move(me);
}

void FakeTelegramServer::push_update(const std::string& token, Json update) {
    std::lock_guard lock(state_->mutex);
    // The bot need not exist yet; its updates wait under the token until add_bot makes getUpdates
    // succeed.
    state_->updates[token].push_back(std::move(update));
}

void FakeTelegramServer::refuse_html(bool refuse) {
    std::lock_guard lock(state_->mutex);
    state_->refuse_html = refuse;
}

std::vector<TelegramCall> FakeTelegramServer::calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

std::vector<TelegramCall> FakeTelegramServer::calls(const std::string& method) const {
    std::vector<TelegramCall> out;
    // calls() returns a copy, so moving its elements out leaves the server's record intact.
    for (auto& call : calls())
        if (call.method == method) out.push_back(std::move(call));
    return out;
}

bool FakeTelegramServer::wait_for(const std::function<bool(const std::vector<TelegramCall>&)>& done,
                                  std::chrono::seconds limit) const {
    // `done` runs with the mutex held, so it must judge by the list it is given; calling calls()
    // from it would lock the same mutex twice. It is tested before the first wait, so calls
    // already made count.
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] { return done(state_->calls); });
}

// Counts from the server's start: after one getMe, waiting for another takes a `count` of 2.
bool FakeTelegramServer::wait_calls(const std::string& method, std::size_t count) const {
    return wait_for([&](const std::vector<TelegramCall>& calls) {
        return static_cast<std::size_t>(std::count_if(
                   calls.begin(), calls.end(), [&](const TelegramCall& c) { return c.method == method; })) >= count;
    });
}

// The update id doubles as the message id, and chat and sender share `chat_id`, as in a private
// chat.
Json text_update(std::int64_t update_id, std::int64_t chat_id, const std::string& text) {
    return Json{{"update_id", update_id},
                {"message",
                 {{"message_id", update_id},
                  {"date", 1700000000},
                  {"chat", {{"id", chat_id}, {"type", "private"}, {"first_name", "Ada"}}},
                  {"from", {{"id", chat_id}, {"is_bot", false}, {"first_name", "Ada"}}},
                  {"text", text}}}};
}

// Carries no "message", so the sender's id is the only link to a chat. Update 7 gets the callback
// id "cb7".
Json button_update(std::int64_t update_id, std::int64_t user_id, const std::string& data) {
    return Json{{"update_id", update_id},
                {"callback_query",
                 {{"id", "cb" + std::to_string(update_id)},
                  {"from", {{"id", user_id}, {"is_bot", false}, {"first_name", "Ada"}}},
                  {"chat_instance", "1"},
                  {"data", data}}}};
}

}  // namespace kestrova::test
