/*
 * Drives an agent's session once it is open: takes inputs from the inbox one at a time, turns
 * commands into agent requests and publishes the results as events. Prompts and flushes run as
 * separate tasks that post their outcome back to the same inbox, so turn state is touched only by
 * the loop and needs no lock. While a turn runs, the loop also sends a flush request at intervals.
 * It ends when the command channel closes, the transport fails or the agent exits.
 */
#include "acp_manager/command_loop.hpp"

#include <chrono>

#include "acp_manager/agent_requests.hpp"
#include "acp_manager/prompt_end_sound.hpp"
#include "util/with_timeout.hpp"

namespace kestrova::acp_manager {

namespace {

using Clock = std::chrono::steady_clock;
using acp::AcpEvent;

Json text_block(const std::string& text) {
    Json block = Json::object();
    block["type"] = "text";
    block["text"] = text;
    return block;
}

Json image_block(const ImageAttachment& image) {
    Json block = Json::object();
    block["type"] = "image";
    block["data"] = image.data;
    block["mimeType"] = image.mime_type;
    return block;
}

// A turn is tracked by three members: turn_ numbers it, prompting_ says it is running, and
// flushing_ says one of its flushes is unanswered. Results carry their turn number, so those of a
// replaced turn can be told apart.
class CommandLoop {
public:
    explicit CommandLoop(LoopSetup setup) : s_(std::move(setup)) {}

    Task<std::expected<void, ConnectionError>> run() {
        for (;;) {
            std::optional<ActorInput> input;
            // Only a running turn with no flush outstanding needs a timed wait. In other states
            // the loop sleeps until an input arrives.
            if (prompting_ && !flushing_) {
                auto left = flush_due_ - Clock::now();
                // If the flush is already due, input stays empty without a wait and the flush goes
                // out before the next input is read.
                if (left > Clock::duration::zero()) input = co_await util::with_timeout(s_.inbox.next(), left);
                if (!input) {
                    send_flush();
                    continue;
                }
            } else {
                input = co_await s_.inbox.next();
            }
            if (auto* arrived = std::get_if<ActorInput::Command>(&input->value)) {
                co_await handle(std::move(arrived->command));
            } else if (auto* done = std::get_if<ActorInput::PromptDone>(&input->value)) {
                // An answer to a turn that was replaced or has ended must not end the current one.
                // If turn 1 was forced out by turn 2, its late answer carries 1, differs from 2
                // and is dropped.
                if (prompting_ && done->turn == turn_) {
                    if (!done->answer && s_.rpc->closed()) note_output_ended();
                    co_await end_turn(done->answer);
                }
            } else if (auto* flushed = std::get_if<ActorInput::FlushDone>(&input->value)) {
                // The turn check keeps an old turn's flush from clearing the flag while the
                // current turn's own flush is still out.
                if (prompting_ && flushed->turn == turn_) flushing_ = false;
            } else if (auto* failed = std::get_if<ActorInput::TransportFailed>(&input->value)) {
                co_return std::unexpected(ConnectionError{ConnectionError::Kind::transport, failed->error});
            } else if (auto* gone = std::get_if<ActorInput::AgentExited>(&input->value)) {
                // The running turn ends as its lost answer would have ended it.
                if (prompting_) {
                    // Uses the same path as a real lost answer, so listeners see an error and a
                    // prompt end before the loop returns the exit report.
                    Answer lost = std::unexpected(jsonrpc::Error::connection_closed());
                    co_await end_turn(lost);
                }
                co_return std::unexpected(ConnectionError{ConnectionError::Kind::agent_exited, gone->report});
            } else {
                co_return std::expected<void, ConnectionError>();  // the command channel closed
            }
        }
    }

private:
    void log(const std::string& line, spdlog::level::level_enum level = spdlog::level::info) const {
        diagnostic(s_.options, line, level);
    }
    void publish(AcpEvent event) const { s_.event_tx.send(std::move(event)); }

    // An answer lost with the transport: the agent can answer nothing more.
    // Recorded before the turn's end goes out, so whoever reads that end knows
    // it, as it knows an exit reported first.
    void note_output_ended() const {
        // The state is optional; without one there is nobody to tell. The mutex guards the flag
        // because the state is shared outside this loop.
        if (!s_.state) return;
        std::lock_guard lock(s_.state->mutex);
        s_.state->output_ended = true;
    }

    Json session_params() const {
        Json params = Json::object();
        params["sessionId"] = s_.acp_session_id;
        return params;
    }

    Task<void> handle(AcpCommand command) {
        if (auto* prompt = std::get_if<AcpCommand::Prompt>(&command.value)) {
            start_prompt(std::move(*prompt));
        } else if (std::holds_alternative<AcpCommand::Cancel>(command.value)) {
            // Does not end the turn here. The turn stays open until the agent answers the prompt,
            // normally with the stop reason "cancelled".
            s_.rpc->notify("session/cancel", session_params());
        } else if (auto* answer = std::get_if<AcpCommand::PermissionResponse>(&command.value)) {
            answer_permission(std::move(*answer));
        } else if (auto* login = std::get_if<AcpCommand::Authenticate>(&command.value)) {
            // The loop runs only with a session open, so a login is refused through its reply and
            // the sender is not left waiting.
            login->reply.send(std::unexpected(ConnectionError{ConnectionError::Kind::already_authenticated}));
        } else {
            co_await change_setting(std::move(command));
        }
    }

    void start_prompt(AcpCommand::Prompt prompt) {
        // One turn runs at a time. The old one is closed with its own end event first, so
        // listeners see its end before the new start.
        if (prompting_) {
            log("[acp-diag] WARNING: new prompt received while previous prompt still active \u2014 forcing cleanup id=" +
                    s_.acp_session_id,
                spdlog::level::warn);
            // The agent is told, so it does not go on working on a turn nobody follows.
            s_.rpc->notify("session/cancel", session_params());
            prompting_ = flushing_ = false;
            publish(AcpEvent::PromptEnd{"cancelled"});
        }
        publish(AcpEvent::PromptStart{prompt.text});

        Json blocks = Json::array();
        // The exchange empties the stored history, so only the first prompt carries it, as a block
        // ahead of the user's text.
        if (auto history = std::exchange(s_.pending_history_context, std::nullopt)) {
            log("[acp][history-trace] injecting history context into first prompt, len=" +
                    std::to_string(history->size()),
                spdlog::level::debug);
            blocks.push_back(text_block(*history));
        } else {
            log("[acp][history-trace] no pending_history_context for this prompt", spdlog::level::debug);
        }
        if (!prompt.text.empty()) blocks.push_back(text_block(prompt.text));
        for (const auto& image : prompt.images) blocks.push_back(image_block(image));
        // Reached when there is no history, text or image: the agent still gets one block rather
        // than an empty list.
        if (blocks.empty()) blocks.push_back(text_block(""));

        Json params = session_params();
        params["prompt"] = std::move(blocks);
        // Raised before the task is spawned, so the number travels with the request and results of
        // earlier turns no longer match.
        std::uint64_t turn = ++turn_;
        prompting_ = true;
        // Spawned, not awaited: the loop must stay free to take a cancel or a permission answer
        // while the agent works.
        s_.tasks.spawn(await_prompt(s_.rpc, std::move(params), s_.inbox.poster(), turn));
        log("[acp-diag] prompt started id=" + s_.acp_session_id, spdlog::level::debug);
        flush_due_ = Clock::now() + s_.options.flush_interval;
    }

    // Static, with its own copies of what it needs, so it never touches the loop object and can
    // outlast it.
    static Task<void> await_prompt(std::shared_ptr<jsonrpc::Connection> rpc, Json params, ActorPoster inbox,
                                   std::uint64_t turn) {
        auto answer = co_await rpc->request("session/prompt", std::move(params));
        inbox.try_send(ActorInput{ActorInput::PromptDone{turn, std::move(answer)}});
    }

    // Publishes one PromptEnd on either path. A failure, or an answer without a known stop reason,
    // first sends an Error event and then ends the turn with "error".
    Task<void> end_turn(const Answer& answer) {
        prompting_ = flushing_ = false;
        std::optional<std::string> reason;
        std::string error;
        if (answer) {
            reason = stop_reason_name(*answer);
            if (!reason) error = "the agent's prompt answer has no stop reason";
        } else {
            error = answer.error().display();
        }
        if (reason) {
            log("[acp-diag] prompt resolved: " + *reason, spdlog::level::debug);
            publish(AcpEvent::PromptEnd{*reason});
        } else {
            log("[acp-diag] prompt error: " + error, spdlog::level::warn);
            publish(AcpEvent::Error{error});
            publish(AcpEvent::PromptEnd{"error"});
        }
        // Awaited, so the next input is read only once this call has returned.
        co_await play_prompt_end_sound(*s_.services);
    }

    // The next due time counts from the sending, not the answer. With an interval of 100 ms, an
    // answer after 30 ms leaves a wait of 70, and one after 250 ms lets the next flush go at once.
    void send_flush() {
        flushing_ = true;
        flush_due_ = Clock::now() + s_.options.flush_interval;
        s_.tasks.spawn(await_flush(s_.rpc, s_.inbox.poster(), turn_));
    }

    static Task<void> await_flush(std::shared_ptr<jsonrpc::Connection> rpc, ActorPoster inbox, std::uint64_t turn) {
        // The result is ignored: an agent that rejects the method still counts as having answered,
        // and flushing goes on.
        co_await rpc->request("_kestrova/flush", Json::object());
        inbox.try_send(ActorInput{ActorInput::FlushDone{turn}});
    }

    void answer_permission(AcpCommand::PermissionResponse answer) {
        std::optional<std::string> option;
        // The option id is used only with a "selected" outcome; a dismissed question drops any id
        // sent along.
        if (answer.outcome == PermissionOutcome::selected) option = std::move(answer.option_id);
        // The event goes out only when the client reports the question as resolved.
        if (s_.client->resolve_permission(answer.request_id, std::move(option)))
            publish(AcpEvent::PermissionResolved{answer.request_id});
    }

    // Mode, model and option changes; a failure becomes a "[config] " error event.
    Task<void> change_setting(AcpCommand command) {
        Json params = session_params();
        std::string method, what, line;
        if (auto* mode = std::get_if<AcpCommand::SetMode>(&command.value)) {
            method = "session/set_mode";
            params["modeId"] = mode->mode_id;
            what = "mode";
            line = "[acp] set_session_mode failed: ";
        } else if (auto* model = std::get_if<AcpCommand::SetModel>(&command.value)) {
            method = "session/set_model";
            params["modelId"] = model->model_id;
            what = "model";
            line = "[acp] set_session_model failed: ";
        } else if (auto* option = std::get_if<AcpCommand::SetConfigOption>(&command.value)) {
            method = "session/set_config_option";
            params["configId"] = option->option_id;
            params["value"] = option->value;
            what = option->option_id;
            line = "[acp] set_session_config_option(" + option->option_id + ") failed: ";
        } else {
            co_return;
        }
        // Awaited inside the loop, so later inputs stay in the inbox until the agent answers or
        // the limit passes. Setting changes therefore reach the agent one by one, in order.
        auto answer = co_await request_within(s_.rpc, method, std::move(params), s_.options.config_change_timeout);
        if (answer) co_return;
        std::string text = answer.error().display();
        log(line + text, spdlog::level::warn);
        publish(AcpEvent::Error{"[config] Failed to set " + what + ": " + text});
    }

    LoopSetup s_;
    std::uint64_t turn_ = 0;
    bool prompting_ = false;
    bool flushing_ = false;
    Clock::time_point flush_due_{};
};

}  // namespace

// Only these exact spellings are accepted. A missing, non-string or unknown reason gives nothing,
// which end_turn reports as an error.
std::optional<std::string> stop_reason_name(const Json& prompt_answer) {
    auto reason = answer_member(prompt_answer, "stopReason");
    if (!reason || !reason->is_string()) return std::nullopt;
    const auto& text = reason->get_ref<const std::string&>();
    if (text == "end_turn") return "EndTurn";
    if (text == "max_tokens") return "MaxTokens";
    if (text == "max_turn_requests") return "MaxTurnRequests";
    if (text == "refusal") return "Refusal";
    if (text == "cancelled") return "Cancelled";
    return std::nullopt;
}

Task<std::expected<void, ConnectionError>> run_command_loop(LoopSetup setup) {
    // The loop object lives in this coroutine's frame, so it stays valid across each suspension of
    // run().
    CommandLoop loop(std::move(setup));
    co_return co_await loop.run();
}

}  // namespace kestrova::acp_manager
