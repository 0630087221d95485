/*
 * Puts one prompt to the judge and turns its streamed answer into an outcome. send_and_parse sends
 * the prompt, then collects text chunks in a single reply string, taking its events from
 * next_or_stop, which races the stop signal against the subscription and the silence limit. The
 * reply is parsed when the turn ends or the agent's process dies. Between its "start" and "end"
 * activities the target session sees the judge's text, thoughts and tool calls.
 */
#include "goals/exchange.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "acp_manager/manager.hpp"
#include "goals/log.hpp"

namespace kestrova::goals {

namespace {

using acp::AcpEvent;
using namespace asio::experimental::awaitable_operators;

// Only a received `false` gives a shutdown: an error from the wait, which a dropped sender causes,
// counts as the user's stop.
StopFired stop_kind(const std::expected<bool, util::OneShotError>& signal) {
    StopFired fired;
    fired.user_stop = !signal || *signal;
    return fired;
}

Task<WaitResult> race(StopSignal::Receiver& stop, acp_manager::RelayReceiver& events,
                      std::optional<std::chrono::steady_clock::duration> limit) {
    auto stop_wait = stop.wait();
    auto next = events.recv();
    if (!limit) {
        auto won = co_await (std::move(stop_wait) || std::move(next));
        if (won.index() == 0) co_return stop_kind(std::get<0>(won));
        co_return std::move(std::get<1>(won));
    }
    asio::steady_timer timer(co_await asio::this_coro::executor, *limit);
    auto expiry = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    // The index of the result follows the order of the operands: 0 is the stop, 1 the event, 2 the
    // timer. as_tuple turns the timer's error code into a value, so a cancelled timer does not
    // throw.
    auto won = co_await (std::move(stop_wait) || std::move(next) || std::move(expiry));
    if (won.index() == 0) co_return stop_kind(std::get<0>(won));
    if (won.index() == 2) co_return WaitTimedOut{};
    co_return std::move(std::get<1>(won));
}

void activity(const acp_manager::AcpManager& manager, const std::string& target, std::string kind,
              std::optional<std::string> content = std::nullopt) {
    AcpEvent::GoalAgentActivity event{std::move(kind), std::move(content)};
    manager.send_unlogged_event(target, AcpEvent(std::move(event)));
}

// The pointer leads into `value`, so it holds only while the event lives; null stands for a
// missing key, a non-string or a `value` that is no object.
const std::string* text_member(const acp::Json& value, const char* key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

ExchangeOutcome parsed(const std::string& reply) {
    auto action = parse_action(reply);
    if (!action) return {ExchangeOutcome::Kind::no_action, std::nullopt};
    return {ExchangeOutcome::Kind::action, std::move(action)};
}

// A judge that can no longer answer is gone, not due a reminder, whichever of
// its end and its turn's end arrived first.
ExchangeOutcome judged(const std::string& reply, const acp_manager::AcpManager& manager,
                       const std::string& goal_session) {
    ExchangeOutcome outcome = parsed(reply);
    // Only a reply without an action is looked at again: a verdict already given counts even if
    // the judge has gone since.
    if (outcome.kind == ExchangeOutcome::Kind::no_action && !manager.can_answer(goal_session))
        return {ExchangeOutcome::Kind::agent_gone, std::nullopt};
    return outcome;
}

}  // namespace

Task<WaitResult> next_or_stop(StopSignal::Receiver& stop, acp_manager::RelayReceiver& events,
                              std::optional<std::chrono::steady_clock::duration> limit) {
    // Cancelling the losing wait must not run beside its completion: race on a strand.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    co_return co_await asio::co_spawn(strand, race(stop, events, limit), asio::use_awaitable);
}

Task<ExchangeOutcome> send_and_parse(std::string prompt, std::shared_ptr<acp_manager::AcpManager> manager,
                                     std::string goal_session, std::string target, StopSignal::Receiver& stop,
                                     std::chrono::steady_clock::duration silence) {
    const ExchangeOutcome gone{ExchangeOutcome::Kind::agent_gone, std::nullopt};
    auto sender = manager->get_command_sender(goal_session);
    if (!sender) co_return gone;
    // Subscribing before the send keeps a quick answer from being missed.
    auto events = manager->subscribe_events(goal_session);
    if (!events) co_return gone;
    acp_manager::AcpCommand command = acp_manager::AcpCommand::Prompt{std::move(prompt), {}};
    auto sent = co_await sender->send(std::move(command));
    if (!sent) co_return gone;
    activity(*manager, target, "start");

    std::string reply;
    for (;;) {
        // Each pass starts a fresh limit, so `silence` bounds the gap between events and not the
        // whole turn. With 300 seconds, a judge that sends something every 200 seconds is not cut
        // off.
        auto got = co_await next_or_stop(stop, *events, silence);
        if (auto* fired = std::get_if<StopFired>(&got)) {
            activity(*manager, target, "end");
            co_return ExchangeOutcome{ExchangeOutcome::Kind::stopped, std::nullopt, fired->user_stop};
        }
        if (std::holds_alternative<WaitTimedOut>(got)) {
            activity(*manager, target, "end");
            co_return gone;
        }
        auto& received = std::get<1>(got);
        if (!received) {
            // A lag means events were lost but the subscription still works; other receive errors
            // end the exchange.
            if (received.error().kind == util::RecvError::Kind::lagged) continue;
            activity(*manager, target, "end");
            co_return gone;
        }
        const AcpEvent& event = *received->event;
        if (auto* chunk = event.get_if<AcpEvent::MessageChunk>()) {
            if (auto* text = text_member(chunk->content, "text")) {
                reply += *text;
                activity(*manager, target, "text_chunk", *text);
            }
        } else if (auto* thought = event.get_if<AcpEvent::ThoughtChunk>()) {
            if (auto* text = text_member(thought->content, "text")) activity(*manager, target, "thought_chunk", *text);
        } else if (auto* call = event.get_if<AcpEvent::ToolCall>()) {
            // A tool call without a title is shown by its kind, and without either as "tool".
            const std::string* title = text_member(call->tool_call, "title");
            if (!title) title = text_member(call->tool_call, "kind");
            activity(*manager, target, "tool_call", title ? *title : std::string("tool"));
        } else if (event.get_if<AcpEvent::PromptEnd>()) {
            activity(*manager, target, "end");
            // Parsing waits for the whole reply because an action element may be split over
            // several chunks.
            co_return judged(reply, *manager, goal_session);
        } else if (auto* error = event.get_if<AcpEvent::Error>()) {
            const std::string& message = error->message;
            if (message.starts_with("Agent process exited") || message.starts_with("Agent process was killed")) {
                log_line("[goal] fatal AcpEvent::Error during send_and_parse: " + message);
                activity(*manager, target, "end");
                // A process that died after writing text may have given its verdict, so that text
                // is still parsed; without an action it comes out as gone if the judge can no
                // longer answer.
                if (reply.empty()) co_return gone;
                co_return judged(reply, *manager, goal_session);
            }
            // These errors are only logged; the exchange goes on waiting for further events under
            // the same silence limit.
            if (message.starts_with("[config] "))
                log_line("[goal] ignoring unrelated config error during send_and_parse: " + message);
            else
                log_line("[goal] non-fatal prompt error during send_and_parse: " + message);
        }
    }
}

Task<void> send_prompt_to_session(std::shared_ptr<acp_manager::AcpManager> manager, std::string session,
                                  std::string text) {
    auto sender = manager->get_command_sender(session);
    if (!sender) co_return;
    acp_manager::AcpCommand command = acp_manager::AcpCommand::Prompt{std::move(text), {}};
    co_await sender->send(std::move(command));
}

}  // namespace kestrova::goals
