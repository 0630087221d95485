/*
 * Builds the texts sent to the judge and to the target agent. build_transcript copies a session's
 * event log and renders the entries newer than the caller's cursor as XML, moving the cursor on so
 * that the next call continues from there. A template is picked from the settings with fallbacks,
 * and the render functions fill its placeholders with the transcript, criterion, verdict and
 * counters.
 */
#include "goals/prompts.hpp"

#include <mutex>

#include "acp_manager/manager.hpp"
#include "settings/app_settings.hpp"
#include "settings/goal_templates.hpp"
#include "settings/handle.hpp"
#include "util/replace_all.hpp"

namespace kestrova::goals {

namespace {

// Gives null for a non-object, a missing key or a value that is not a string, so callers need no
// type checks. The pointer refers into value and is valid only while that stays unchanged.
const std::string* string_member(const acp::Json& value, const char* key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

}  // namespace

const std::string_view parse_reminder =
    "Your previous response could not be parsed. You MUST respond with exactly ONE XML action tag and nothing else, "
    "in one of these two shapes:\n"
    "  <action type=\"continue\">\u2026natural-language guidance for the target agent\u2026</action>\n"
    "  <action type=\"complete\">\u2026short reason\u2026</action>\n"
    "Do not use any other tag type. Do not narrate or include any text outside the action tag.";

std::string default_prompt_template() { return settings::default_judge_prompt(); }

std::string escape_xml(std::string_view text) {
    // The ampersand has to go first. Replaced later, it would also hit the entities made here and
    // turn "&lt;" into "&amp;lt;".
    std::string out = util::replace_all(text, "&", "&amp;");
    out = util::replace_all(out, "<", "&lt;");
    out = util::replace_all(out, ">", "&gt;");
    return util::replace_all(out, "\"", "&quot;");
}

// Escapes the collected text as one piece. Empty text writes nothing, so events that follow each
// other directly leave no empty messages between them.
void flush_assistant_text(std::string& pending, std::string& transcript) {
    if (pending.empty()) return;
    transcript += "  <message role=\"assistant\">" + escape_xml(pending) + "</message>\n";
    pending.clear();
}

// Joins streamed chunks until another rendered event or a prompt end closes the message: chunks
// "Hel" and "lo" before a tool call give one assistant message "Hello", then the tool call. With
// the cursor at 4 and entries up to 7, it renders 5 to 7 and leaves the cursor at 7.
std::string render_transcript(const std::vector<acp_manager::SequencedEvent>& log, std::uint64_t& cursor) {
    std::string out = "<conversation>\n";
    std::string pending;
    // Entries are compared with the starting value, because the cursor itself moves during the
    // loop.
    const std::uint64_t seen = cursor;
    for (const auto& entry : log) {
        if (entry.seq <= seen || !entry.event) continue;
        // Runs before the kind is examined, so events that render nothing are passed over for good
        // as well.
        cursor = std::max(cursor, entry.seq);
        const acp::AcpEvent& event = *entry.event;
        if (auto* chunk = event.get_if<acp::AcpEvent::MessageChunk>()) {
            if (auto* text = string_member(chunk->content, "text")) pending += *text;
        } else if (auto* call = event.get_if<acp::AcpEvent::ToolCall>()) {
            flush_assistant_text(pending, out);
            auto* title = string_member(call->tool_call, "title");
            out += "  <tool_call name=\"" + escape_xml(title ? *title : "unknown") + "\" />\n";
        } else if (auto* prompt = event.get_if<acp::AcpEvent::PromptStart>()) {
            flush_assistant_text(pending, out);
            out += "  <message role=\"user\">" + escape_xml(prompt->text) + "</message>\n";
        } else if (event.get_if<acp::AcpEvent::PromptEnd>()) {
            flush_assistant_text(pending, out);
        }
    }
    // Writes out a message still being streamed. The cursor has already passed its chunks, so a
    // later call would not pick them up again.
    flush_assistant_text(pending, out);
    return out + "</conversation>";
}

std::string build_transcript(const acp_manager::AcpManager& manager, const std::string& target, std::uint64_t& cursor) {
    auto state = manager.get_session_state(target);
    // Without a session state the cursor stays where it was.
    if (!state) return "<conversation />";
    std::vector<acp_manager::SequencedEvent> log;
    {
        // Held only for the copy, so that rendering a long log does not block other users of the
        // state.
        std::lock_guard lock(state->mutex);
        log.assign(state->log.events().begin(), state->log.events().end());
    }
    return render_transcript(log, cursor);
}

// An unknown id is not an error: it falls back to the template with id "default", and then to the
// built-in text.
std::string choose_prompt_template(const settings::GoalAgentConfig& config, const std::optional<std::string>& id) {
    auto find = [&](std::string_view wanted) -> const settings::PromptTemplate* {
        for (const auto& t : config.promptTemplates)
            if (t.id == wanted) return &t;
        return nullptr;
    };
    const settings::PromptTemplate* chosen = id ? find(*id) : nullptr;
    if (!chosen) chosen = find("default");
    return chosen ? chosen->content : default_prompt_template();
}

Task<std::string> select_prompt_template(settings::SettingsHandle& settings, std::optional<std::string> id) {
    auto doc = co_await settings.read();
    co_return choose_prompt_template(doc->goalAgent, id);
}

// Counters are printed as passed, with no shift between counting from 0 and from 1:
// "{{criterionIndex}} of {{totalCriteria}}" with 2 and 5 gives "2 of 5". The caller picks the
// base.
std::string render_judge_prompt(std::string_view tmpl, std::string_view criterion, std::string_view transcript,
                                std::uint32_t iteration, std::uint32_t max_iterations, std::uint32_t criterion_index,
                                std::uint32_t total_criteria) {
    std::string out = util::replace_all(tmpl, "{{goal}}", criterion);
    out = util::replace_all(out, "{{conversation}}", transcript);
    out = util::replace_all(out, "{{iteration}}", std::to_string(iteration));
    out = util::replace_all(out, "{{maxIterations}}", std::to_string(max_iterations));
    out = util::replace_all(out, "{{criterionIndex}}", std::to_string(criterion_index));
    return util::replace_all(out, "{{totalCriteria}}", std::to_string(total_criteria));
}

std::string render_handoff(std::string_view tmpl, std::string_view verdict, std::string_view next_criterion,
                           std::uint32_t criterion_index, std::uint32_t total_criteria) {
    std::string out = util::replace_all(tmpl, "{{verdict}}", verdict);
    out = util::replace_all(out, "{{nextCriterion}}", next_criterion);
    out = util::replace_all(out, "{{criterionIndex}}", std::to_string(criterion_index));
    return util::replace_all(out, "{{totalCriteria}}", std::to_string(total_criteria));
}

}  // namespace kestrova::goals
