/*
 * Runs a Telegram bridge task for each claw that has Telegram on, puts permission questions to a
 * chat and posts cron results. Entry points that need a claw's settings read its definition
 * afresh, so each start, question or report works from the settings of that moment. A running
 * bridge is known by its handle in bridges_, which pairs a cancel token with a one-shot signal;
 * stopping takes the handle out, cancels, then waits for the signal. Questions wait in
 * permissions_, the registry that is also handed to the bridges. Detached tasks hold a shared_ptr
 * to the object, so it must itself be owned by one.
 */
#include "telegram/bridges.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "acp_manager/manager.hpp"
#include "claws/manager.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"
#include "telegram/log.hpp"
#include "telegram/messages.hpp"
#include "util/with_timeout.hpp"

namespace kestrova::telegram {

namespace {

// Limits the requests that post a question, not the wait for the button press, which is
// options_.permission_wait.
constexpr std::uint32_t question_timeout_seconds = 15;
constexpr std::uint32_t cron_report_timeout_seconds = 30;

// Gives nullopt both when the settings can't be read and when no claw has the id, so callers treat
// the two alike.
Task<std::optional<settings::ClawDefinition>> find_definition(settings::SettingsHandle& settings,
                                                              const std::string& claw_id) {
    auto doc = co_await settings.read();
    if (!doc) co_return std::nullopt;
    for (const auto& claw : doc->claws)
        if (claw.id == claw_id) co_return claw;
    co_return std::nullopt;
}

// Callers dereference telegramBotToken only after this has returned true; a token that is present
// but empty counts as none.
bool has_token(const settings::ClawDefinition& claw) {
    return claw.telegramBotToken && !claw.telegramBotToken->empty();
}

// The first option of the kind decides. If its optionId is missing or not a string the result is
// nullopt, even when a later option of the same kind has a usable one.
std::optional<std::string> first_option_of_kind(const Json& options, std::string_view kind) {
    if (!options.is_array()) return std::nullopt;
    for (const Json& option : options) {
        if (!option.is_object()) continue;
        auto k = option.find("kind");
        if (k == option.end() || !k->is_string() || k->get_ref<const std::string&>() != kind) continue;
        auto id = option.find("optionId");
        if (id == option.end() || !id->is_string()) return std::nullopt;
        return id->get<std::string>();
    }
    return std::nullopt;
}

// List order decides here, not kind: with reject_always listed before reject_once, the id of
// reject_always is returned. allow_option, by contrast, ranks its kinds.
std::optional<std::string> reject_option(const Json& options) {
    if (!options.is_array()) return std::nullopt;
    for (const Json& option : options) {
        // An entry that is not an object yields end(), so the next line skips it before k is
        // dereferenced.
        auto k = option.is_object() ? option.find("kind") : option.end();
        if (k == option.end() || !k->is_string()) continue;
        if (*k != "reject_once" && *k != "reject_always") continue;
        auto id = option.find("optionId");
        if (id != option.end() && id->is_string()) return id->get<std::string>();
        return std::nullopt;
    }
    return std::nullopt;
}

// For a claw "Build" with source "cron:daily", success and 1200 ms, the first line starts with
// "[OK] Build", followed by "Source: daily", "Duration: 1200ms", a blank line and the response
// text. A source without the "cron:" prefix is shown unchanged.
std::string cron_report_text(const std::string& name, const claws::ClawResponse& response) {
    std::string_view source = response.source;
    if (source.starts_with("cron:")) source.remove_prefix(5);
    return "[" + std::string(response.success ? "OK" : "FAILED") + "] " + name +
           " \u2014 schedule trigger\nSource: " + std::string(source) +
           "\nDuration: " + std::to_string(response.duration_ms) + "ms\n\n" + response.response;
}

}  // namespace

// Falls through to allow_always also when the first allow_once option has no string id, because
// that too comes back as nullopt.
std::optional<std::string> allow_option(const Json& options) {
    if (auto once = first_option_of_kind(options, "allow_once")) return once;
    return first_option_of_kind(options, "allow_always");
}

TelegramBridges::TelegramBridges(asio::any_io_executor executor, std::shared_ptr<settings::SettingsHandle> settings,
                                 std::shared_ptr<acp_manager::AcpManager> acp, std::shared_ptr<BotAccess> bots,
                                 TelegramOptions options)
    : executor_(std::move(executor)),
      settings_(std::move(settings)),
      acp_(std::move(acp)),
      bots_(std::move(bots)),
      options_(options) {}

void TelegramBridges::attach(std::weak_ptr<claws::ClawManager> claws) { claws_ = std::move(claws); }

bool TelegramBridges::has_bridge(const std::string& claw_id) const {
    std::lock_guard lock(bridges_mutex_);
    return bridges_.contains(claw_id);
}

// Returns quietly when the claw is unknown, has Telegram off or has no token. That happens before
// stop_bridge, so a bridge already running is left as it is. The coroutine uses this after
// suspending without holding a reference, so the caller keeps the object alive until it finishes.
Task<void> TelegramBridges::start_bridge(std::string claw_id) {
    auto definition = co_await find_definition(*settings_, claw_id);
    if (!definition || !definition->telegramEnabled.value_or(false) || !has_token(*definition)) co_return;
    BridgeConfig config;
    config.claw_id = claw_id;
    config.token = *definition->telegramBotToken;
    config.allowed_ids = definition->telegramAllowedChatIds.value_or(std::vector<std::int64_t>{});
    config.stored_offset = definition->telegramLastOffset.value_or(0);
    config.proxy_url = definition->telegramProxyUrl;
    // Waits for this claw's earlier bridge to finish before the new one is registered and spawned.
    co_await stop_bridge(claw_id);

    util::CancellationToken cancel;
    auto [finished_tx, finished_rx] = util::OneShot<bool>::create();
    // The receiver sits behind a shared_ptr so that the handle can be copied into the map below;
    // the number is filled in under the lock.
    Handle handle{cancel, std::make_shared<util::OneShot<bool>::Receiver>(std::move(finished_rx)), 0};
    {
        std::lock_guard lock(bridges_mutex_);
        // Numbers start at 1 and aren't reused, which lets bridge_task tell its own map entry from
        // that of a later bridge for the same claw.
        handle.number = ++next_number_;
        bridges_.insert_or_assign(claw_id, handle);
    }
    asio::co_spawn(
        executor_,
        bridge_task(shared_from_this(), std::move(config), cancel.child(), handle.number, std::move(finished_tx)),
        asio::detached);
    log()->info("[claw] telegram bridge started for claw_id=" + claw_id);
}

// Must not be awaited from within the bridge it stops: finished is sent only at the end of
// bridge_task, so the two would wait for each other. Without an entry for the claw there is
// nothing to wait for and it returns at once.
Task<void> TelegramBridges::stop_bridge(std::string claw_id) {
    std::optional<Handle> handle;
    {
        std::lock_guard lock(bridges_mutex_);
        auto it = bridges_.find(claw_id);
        if (it == bridges_.end()) co_return;
        // The handle leaves the map under the lock, and the wait comes after the lock is released,
        // since bridge_task may need the same mutex to finish. From here has_bridge is false
        // although the task may still be winding down.
        handle.emplace(std::move(it->second));
        bridges_.erase(it);
    }
    handle->cancel.cancel();
    co_await handle->finished->wait();
    log()->info("[claw] telegram bridge cancelled for claw_id=" + claw_id);
}

Task<void> TelegramBridges::bridge_task(std::shared_ptr<TelegramBridges> self, BridgeConfig config,
                                        util::CancellationToken cancel, std::uint64_t number,
                                        util::OneShot<bool>::Sender finished) {
    BridgeServices services{self->bots_, self->settings_, self->permissions_, self->claws_, self->options_.bridge};
    // Copied before config is moved into run_bridge, because the log line and the map cleanup
    // still need it.
    std::string claw_id = config.claw_id;
    auto ran = co_await run_bridge(std::move(config), std::move(services), cancel);
    if (!ran) log()->error("[claw] telegram bridge error for claw_id=" + claw_id + ": " + ran.error().message());
    // A bridge that ended by itself removes its own entry; after a cancel, stop_bridge has already
    // taken it out. The number guards a successor: if bridge 3 ends when the entry belongs to
    // bridge 4, the entry stays.
    if (!cancel.is_cancelled()) {
        std::lock_guard lock(self->bridges_mutex_);
        auto it = self->bridges_.find(claw_id);
        if (it != self->bridges_.end() && it->second.number == number) self->bridges_.erase(it);
    }
    // Sent last, so whoever waits in stop_bridge resumes only after the run and the map cleanup
    // are over.
    finished.send(true);
}

// Returns at once. The arguments are moved into the task, which outlives this call; the outcome
// reaches the agent through answer_agent.
void TelegramBridges::ask_permission(std::string claw_id, std::string session_id,
                                     acp::AcpEvent::PermissionRequest question) {
    asio::co_spawn(executor_,
                   question_task(shared_from_this(), std::move(claw_id), std::move(session_id), std::move(question)),
                   asio::detached);
}

// claws_ is weak, so once the claw manager is gone the change is dropped. question_task pairs its
// one +1 with one -1 on each path that follows it.
void TelegramBridges::change_pending(const std::string& claw_id, int delta) {
    if (auto claws = claws_.lock()) claws->change_pending_permissions(claw_id, delta);
}

// Asks in the first allowed chat only. When the question can't be asked, can't be posted or isn't
// answered, the agent gets a refusal instead of silence.
Task<void> TelegramBridges::question_task(std::shared_ptr<TelegramBridges> self, std::string claw_id,
                                          std::string session_id, acp::AcpEvent::PermissionRequest question) {
    // Refers into question, which lives in this coroutine's frame, so it stays valid across the
    // waits.
    const std::string& request_id = question.request_id;
    auto definition = co_await find_definition(*self->settings_, claw_id);
    std::string refusal;
    if (!definition)
        refusal = "[claw] handle_permission_via_telegram: claw not found id=" + claw_id;
    else if (!has_token(*definition))
        refusal = "[claw] handle_permission_via_telegram: no telegram token for claw id=" + claw_id;
    else if (!definition->telegramAllowedChatIds || definition->telegramAllowedChatIds->empty())
        refusal = "[claw] handle_permission_via_telegram: no allowed chat IDs for claw id=" + claw_id;
    // Nothing is registered or counted yet at this point, so a refusal here has nothing to undo.
    if (!refusal.empty()) {
        log()->warn(refusal);
        co_await self->answer_agent(session_id, request_id, false, question.options);
        co_return;
    }

    // Registered before the message goes out, so that a press arriving right after posting finds
    // its entry.
    auto answer = self->permissions_->insert(claw_id, request_id);
    self->change_pending(claw_id, +1);
    // A default-constructed expected<void> holds success; only a failed client or a failed send
    // turns it into an error.
    std::expected<void, BotApiError> posted;
    auto client = build_client(definition->telegramProxyUrl, question_timeout_seconds);
    if (!client) {
        posted = std::unexpected(std::move(client.error()));
    } else {
        BotApi bot = self->bots_->bot(*definition->telegramBotToken, std::move(*client));
        std::string title = permission_title(question.tool_call);
        std::string action = permission_action(question.tool_call);
        posted = co_await send_permission_request(bot, definition->telegramAllowedChatIds->front(), request_id,
                                                  std::move(title), std::move(action));
    }
    if (!posted) {
        log()->error("[claw] failed to send Telegram permission message: " + posted.error().message());
        // Undoes the registration and the pending count before the agent is told no.
        self->permissions_->remove(claw_id, request_id);
        self->change_pending(claw_id, -1);
        co_await self->answer_agent(session_id, request_id, false, question.options);
        co_return;
    }

    auto waiting = answer.wait();
    auto pressed = co_await util::with_timeout(std::move(waiting), self->options_.permission_wait);
    // The outer level comes from the time limit, the inner one from the wait itself. Both must
    // hold a value before the innermost bool, allow or deny, is read; otherwise control falls to
    // the refusal below.
    if (pressed && *pressed) {
        self->change_pending(claw_id, -1);
        co_await self->answer_agent(session_id, request_id, **pressed, question.options);
        co_return;
    }
    log()->warn("[claw] Telegram permission timeout for request_id=" + request_id);
    self->permissions_->remove(claw_id, request_id);
    self->change_pending(claw_id, -1);
    co_await self->answer_agent(session_id, request_id, false, question.options);
}

Task<void> TelegramBridges::answer_agent(const std::string& session_id, const std::string& request_id, bool allow,
                                         const Json& options) {
    auto sender = acp_->get_command_sender(session_id);
    // A session without a command sender has nobody to answer, so the response is dropped.
    if (!sender) co_return;
    acp_manager::AcpCommand::PermissionResponse response;
    response.request_id = request_id;
    response.outcome = allow ? acp_manager::PermissionOutcome::selected : acp_manager::PermissionOutcome::cancelled;
    // The id may be empty when the agent offered no fitting option; the response is sent all the
    // same, with the outcome carrying the decision.
    response.option_id = allow ? allow_option(options) : reject_option(options);
    acp_manager::AcpCommand command(std::move(response));
    co_await sender->send(std::move(command));
}

Task<void> TelegramBridges::report_cron_result(std::string claw_id, claws::ClawResponse response) {
    auto definition = co_await find_definition(*settings_, claw_id);
    if (!definition || !definition->telegramEnabled.value_or(false) || !has_token(*definition) ||
        !definition->telegramAllowedChatIds || definition->telegramAllowedChatIds->empty())
        co_return;
    auto client = build_client(definition->telegramProxyUrl, cron_report_timeout_seconds);
    if (!client) {
        log()->error("[claw] failed to build http client for cron telegram result: " + client.error().message());
        co_return;
    }
    BotApi bot = bots_->bot(*definition->telegramBotToken, std::move(*client));
    std::string text = cron_report_text(definition->name, response);
    // One client and bot serve all the chats, and each send is awaited before the next starts, so
    // reports go out in the order of the allowed ids.
    for (std::int64_t chat_id : *definition->telegramAllowedChatIds) co_await send_reply(bot, text, chat_id);
}

}  // namespace kestrova::telegram
