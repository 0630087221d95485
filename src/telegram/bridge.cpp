/*
 * Runs one claw's Telegram bridge as two coroutines joined by a queue. run_bridge polls for
 * updates, filters them by the allowed ids, handles button presses itself and queues admitted
 * messages, which answer_messages works through in order. The offset advances with every numbered
 * update and is written to the settings now and then and once more on exit. Shutdown has a fixed
 * order: polling stops, the queue closes, the worker drains it and signals, and only then is the
 * last offset stored.
 */
#include "telegram/bridge.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "claws/manager.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"
#include "settings/store.hpp"
#include "telegram/commands.hpp"
#include "telegram/log.hpp"
#include "telegram/requests.hpp"
#include "util/channel.hpp"
#include "util/own_strand.hpp"

namespace kestrova::telegram {

namespace {

constexpr std::uint32_t updates_per_offset_save = 100;

struct IncomingMessage {
    std::int64_t chat_id = 0;
    std::string text;
};

using MessageQueue = util::Channel<IncomingMessage>;

bool is_allowed(const std::vector<std::int64_t>& allowed, std::int64_t id) {
    return std::find(allowed.begin(), allowed.end(), id) != allowed.end();
}

std::optional<std::int64_t> int_at(const Json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

Task<bool> race_sleep(std::chrono::milliseconds span, util::CancellationToken cancel) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, span);
    // as_tuple delivers the timer's error as a value, so a timer stopped by the race does not
    // throw.
    auto outcome = co_await (timer.async_wait(asio::as_tuple(asio::use_awaitable)) || cancel.cancelled());
    // Both waits can be ready together; the second test makes cancellation win.
    co_return outcome.index() == 0 && !cancel.is_cancelled();
}

// True when the time passed; false when `cancel` came first.
Task<bool> sleep_unless_cancelled(std::chrono::milliseconds span, util::CancellationToken cancel) {
    auto race = race_sleep(span, std::move(cancel));
    co_return co_await util::on_own_strand(std::move(race));
}

// Answers the queued messages one after the other until the queue closes and is drained.
Task<void> answer_messages(MessageQueue::Receiver queue, std::weak_ptr<claws::ClawManager> claws, std::string claw_id,
                           std::shared_ptr<const BotApi> bot, util::OneShot<bool>::Sender done) {
    // Yields nothing only once the queue is closed and empty, so messages queued before the close
    // are still taken.
    while (auto message = co_await queue.recv()) {
        // Locked anew for each message, so a worker waiting on an empty queue does not keep the
        // manager alive. Once the manager is gone, the remaining messages are dropped but the loop
        // still runs to done.send, which run_bridge waits for.
        auto manager = claws.lock();
        if (!manager) continue;
        co_await handle_message(std::move(manager), claw_id, message->chat_id, std::move(message->text), *bot);
    }
    done.send(true);
}

// True when the query came from an admitted user.
Task<bool> handle_callback_query(const Json& query, const BridgeConfig& config, PermissionRegistry& permissions,
                                 const BotApi& bot) {
    std::string query_id;
    if (auto id = query.find("id"); id != query.end() && id->is_string()) query_id = id->get<std::string>();
    AnswerCallbackQueryRequest answer{query_id};
    auto from = query.find("from");
    std::optional<std::int64_t> user = from == query.end() ? std::nullopt : int_at(*from, "id");
    // A missing or non-integer user id counts as not allowed. The query is answered all the same,
    // because Telegram clients show a progress sign on the button until it is.
    if (!user || !is_allowed(config.allowed_ids, *user)) {
        co_await bot.call("answerCallbackQuery", answer);
        co_return false;
    }
    auto data = query.find("data");
    if (data != query.end() && data->is_string()) {
        std::string_view text = data->get_ref<const std::string&>();
        // For "perm:42:allow" the rest is "42:allow", which gives request id "42" and allow true.
        // Any other last word, as in "perm:42:deny", means false, and data without the second
        // colon is ignored.
        if (text.size() >= 5 && text.starts_with("perm:")) {
            std::string_view rest = text.substr(5);
            if (auto colon = rest.find(':'); colon != std::string_view::npos) {
                std::string request_id(rest.substr(0, colon));
                bool allow = rest.substr(colon + 1) == "allow";
                // Resolved before the query is answered, so whoever waits for the decision does
                // not also wait for that network call.
                if (permissions.resolve(config.claw_id, request_id, allow))
                    log()->info("[telegram-bridge] resolved permission request_id=" + request_id +
                                " allow=" + (allow ? "true" : "false"));
            }
        }
    }
    auto answered = co_await bot.call("answerCallbackQuery", answer);
    if (!answered) log()->warn("[telegram-bridge] failed to answer callback query: " + answered.error().diagnostic());
    co_return true;
}

// Keeps the token listed as polled while the bridge runs.
class PolledToken {
public:
    PolledToken(std::shared_ptr<BotAccess> bots, std::string token) : bots_(std::move(bots)), token_(std::move(token)) {
        bots_->poll_started(token_);
    }
    ~PolledToken() { bots_->poll_ended(token_); }
    // A copy would lower the poll count a second time on destruction, without having raised it.
    PolledToken(const PolledToken&) = delete;
    PolledToken& operator=(const PolledToken&) = delete;

private:
    std::shared_ptr<BotAccess> bots_;
    std::string token_;
};

}  // namespace

// The settings are held by reference and must outlive the coroutine; run_bridge ensures this
// through the shared pointer in its services.
Task<void> persist_offset(settings::SettingsHandle& settings, std::string claw_id, std::int64_t offset) {
    auto doc = co_await settings.write();
    if (!doc) co_return;
    for (auto& claw : doc->claws)
        if (claw.id == claw_id) {
            claw.telegramLastOffset = offset;
            break;
        }
    // The save works on a copy so that the write lock is released before the slower file work. A
    // claw id that is not found leaves the settings as they were, and they are saved anyway.
    auto copy = doc.copy();
    doc.unlock();
    auto saved = co_await settings::save_settings_async(std::move(copy));
    if (!saved)
        log()->error("[telegram-bridge] failed to persist offset for claw " + claw_id + ": " + saved.error().message);
}

Task<std::expected<void, BotApiError>> run_bridge(BridgeConfig config, BridgeServices services,
                                                  util::CancellationToken cancel) {
    auto client = build_client(config.proxy_url, services.timings.request_timeout_seconds);
    if (!client) co_return std::unexpected(std::move(client.error()));
    // Shared with the worker coroutine, which uses the same bot for its answers.
    auto bot = std::make_shared<const BotApi>(services.bots->bot(config.token, std::move(*client)));
    std::optional<std::int64_t> offset;
    // Zero or less means nothing is stored; the request then carries no offset and Telegram starts
    // at its earliest unconfirmed update.
    if (config.stored_offset > 0) offset = config.stored_offset;
    std::uint32_t taken_since_save = 0;
    log()->info("[telegram-bridge] starting per-claw bridge for claw_id=" + config.claw_id);
    // Declared before the loop and destroyed when the coroutine ends, so fetch_chats stays refused
    // while the worker drains the queue too.
    PolledToken polled(services.bots, config.token);

    // Without a bound, sending never has to wait for a slow answer, so polling goes on.
    auto [queue, queue_receiver] = MessageQueue::create(MessageQueue::unbounded);
    auto [worker_done, worker_finished] = util::OneShot<bool>::create();
    auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(
        executor,
        answer_messages(std::move(queue_receiver), services.claws, config.claw_id, bot, std::move(worker_done)),
        asio::detached);

    while (!cancel.is_cancelled()) {
        // The long poll must be shorter than the client's timeout, or quiet polls would end as
        // network errors. The defaults, 30 s against 40 s, leave 10 s to spare.
        GetUpdatesRequest params{offset, services.timings.long_poll_seconds, {"message", "callback_query"}};
        auto updates = co_await bot->call("getUpdates", params, cancel);
        if (!updates) {
            if (updates.error().kind == BotApiError::Kind::cancelled && cancel.is_cancelled()) {
                log()->info("[telegram-bridge] cancelled during poll, claw_id=" + config.claw_id);
                break;
            }
            log()->warn("[telegram-bridge] poll error for claw_id=" + config.claw_id + ": " +
                        updates.error().diagnostic());
            // The pause keeps a lasting failure from turning into a busy loop, and a cancellation
            // cuts it short.
            if (!co_await sleep_unless_cancelled(services.timings.retry_delay, cancel)) break;
            continue;
        }
        if (!updates->is_array()) continue;
        for (const Json& update : *updates) {
            auto update_id = int_at(update, "update_id");
            if (!update_id) continue;
            // Advances for refused updates too, or Telegram would deliver them again: update 100
            // makes the next request ask from 101. That request confirms the update even if the
            // worker has not answered it yet.
            offset = *update_id + 1;
            ++taken_since_save;
            // Refused messages and button presses raise the counter but do not trigger a save. If
            // the 100th update is refused, the next one that counts stores the offset.
            bool counts_for_save = true;
            if (auto message = update.find("message"); message != update.end()) {
                auto chat_id = message->is_object() && message->contains("chat") ? int_at((*message)["chat"], "id")
                                                                                 : std::nullopt;
                auto text = message->is_object() ? message->find("text") : message->end();
                // The order of the tests matters: chat_id is empty when message is not an object,
                // so text is looked at only for a real object.
                bool admitted = chat_id && is_allowed(config.allowed_ids, *chat_id) && text != message->end() &&
                                text->is_string();
                if (admitted) {
                    IncomingMessage incoming{*chat_id, text->get<std::string>()};
                    co_await queue.send(std::move(incoming));
                } else {
                    counts_for_save = false;
                }
            } else if (auto query = update.find("callback_query"); query != update.end() && query->is_object()) {
                // Handled here and not queued, as it would otherwise wait behind the message being
                // answered, which may itself need this decision.
                counts_for_save = co_await handle_callback_query(*query, config, *services.permissions, *bot);
            }
            if (counts_for_save && taken_since_save >= updates_per_offset_save) {
                co_await persist_offset(*services.settings, config.claw_id, *offset);
                taken_since_save = 0;
            }
        }
    }

    // Closing lets the worker finish what is queued and then signal. Without the close, the wait
    // below would not end.
    queue.close();
    co_await worker_finished.wait();
    if (offset) co_await persist_offset(*services.settings, config.claw_id, *offset);
    log()->info("[telegram-bridge] per-claw bridge stopped for claw_id=" + config.claw_id);
    co_return std::expected<void, BotApiError>();
}

}  // namespace kestrova::telegram
