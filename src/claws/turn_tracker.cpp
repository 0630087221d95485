/*
 * Turns a stream of session events into finished turns, holding the prompt, its start time and the
 * reply text between calls. A start event opens a turn, text chunks add to it, and an end or error
 * event closes it through end_turn. Chunks and closing events that come while no turn is open
 * yield nothing.
 */
#include "claws/turn_tracker.hpp"

namespace kestrova::claws {

namespace {

std::optional<AttachedTurn> end_turn(std::optional<std::string>& prompt,
                                     std::optional<std::chrono::steady_clock::time_point>& started, std::string reply,
                                     bool success) {
    // Both fields are emptied before the check, so the tracker is ready for the next start
    // whatever the outcome.
    auto taken_prompt = std::exchange(prompt, std::nullopt);
    auto taken_start = std::exchange(started, std::nullopt);
    if (!taken_prompt || !taken_start) return std::nullopt;
    auto span = std::chrono::steady_clock::now() - *taken_start;
    std::uint64_t ms = span.count() < 0 ? 0
                                        : static_cast<std::uint64_t>(
                                              std::chrono::duration_cast<std::chrono::milliseconds>(span).count());
    return AttachedTurn{std::move(*taken_prompt), std::move(reply), ms, success};
}

}  // namespace

std::optional<AttachedTurn> TurnTracker::observe(const acp::AcpEvent& event) {
    if (const auto* start = event.get_if<acp::AcpEvent::PromptStart>()) {
        // A start while a turn is still open drops that turn unreported, together with its reply.
        prompt_ = start->text;
        started_ = std::chrono::steady_clock::now();
        reply_.clear();
    } else if (const auto* chunk = event.get_if<acp::AcpEvent::MessageChunk>()) {
        if (!prompt_) return std::nullopt;
        const auto& content = chunk->content;
        if (content.is_object() && content.contains("text") && content["text"].is_string())
            reply_ += content["text"].get_ref<const std::string&>();
        else if (content.is_string())
            reply_ += content.get_ref<const std::string&>();
    } else if (event.get_if<acp::AcpEvent::PromptEnd>()) {
        auto turn = end_turn(prompt_, started_, std::move(reply_), true);
        // A moved-from string has unspecified contents, so it is cleared explicitly.
        reply_.clear();
        return turn;
    } else if (const auto* error = event.get_if<acp::AcpEvent::Error>()) {
        // The partial answer is dropped; the turn carries the error's message instead.
        reply_.clear();
        return end_turn(prompt_, started_, error->message, false);
    }
    return std::nullopt;
}

}  // namespace kestrova::claws
