/*
 * Builds a session's history out of its events. `apply_event` picks a branch by event kind and
 * changes the history in place: `messages` and `toolCalls` hold the content, while `timeline`
 * records the order in which the two were mixed. Message entries in the timeline point into
 * `messages` by index, so messages must not be removed or reordered without rewriting the
 * timeline.
 */
#include "acp/history_fill.hpp"

#include <chrono>

namespace kestrova::acp {

namespace {

// The message is pushed first so that size minus one is its index: the third message gets
// `messageIndex` 2.
void add_message(AcpHistoryFile& h, AcpHistoryMessage message) {
    h.messages.push_back(std::move(message));
    Json entry = Json::object();
    entry["type"] = "message";
    entry["messageIndex"] = h.messages.size() - 1;
    h.timeline.push_back(std::move(entry));
}

// Appends to the last message when the timeline's last entry is a message of
// this role, else starts a new one.
void add_text(AcpHistoryFile& h, const std::string& role, const std::string& text, std::uint64_t now) {
    // Only the last timeline entry is looked at, so a tool call between two chunks ends the
    // message and the next chunk opens a new one.
    if (!h.timeline.empty()) {
        const Json& last = h.timeline.back();
        if (last.is_object() && last.value("type", Json()) == "message") {
            auto index = last.find("messageIndex");
            // Timeline entries are free-form JSON and may come from a stored file, so the index is
            // checked for type and range before use.
            if (index != last.end() && index->is_number_unsigned() && index->get<std::uint64_t>() < h.messages.size()) {
                auto& message = h.messages[index->get<std::size_t>()];
                if (message.role == role) {
                    // The joined message keeps the timestamp of its first chunk.
                    message.content += text;
                    return;
                }
            }
        }
    }
    add_message(h, AcpHistoryMessage{role, text, now, std::nullopt, std::nullopt});
}

// Accepts both spellings of the key and gives an empty string when no string id is found.
std::string tool_call_id(const Json& call) {
    if (!call.is_object()) return {};
    auto it = call.find("toolCallId");
    if (it == call.end()) it = call.find("tool_call_id");
    return it != call.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Returns a pointer into `content`, valid only while that value is unchanged. Empty text counts as
// none, so an empty chunk starts no message.
const std::string* text_of(const Json& content) {
    if (!content.is_object()) return nullptr;
    auto it = content.find("text");
    if (it == content.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return nullptr;
    return &it->get_ref<const std::string&>();
}

}  // namespace

std::uint64_t now_millis() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void apply_event(AcpHistoryFile& h, const AcpEvent& event, std::uint64_t now) {
    if (auto* e = event.get_if<AcpEvent::MessageChunk>()) {
        if (e->content.is_object() && e->content.value("type", Json()) == "text")
            if (const std::string* text = text_of(e->content)) add_text(h, "assistant", *text, now);
    } else if (auto* e = event.get_if<AcpEvent::ThoughtChunk>()) {
        if (const std::string* text = text_of(e->content)) add_text(h, "thought", *text, now);
    } else if (auto* e = event.get_if<AcpEvent::ToolCall>()) {
        h.toolCalls.push_back(e->tool_call);
        Json entry = Json::object();
        entry["type"] = "tool_call";
        entry["toolCallId"] = tool_call_id(e->tool_call);
        h.timeline.push_back(std::move(entry));
    } else if (auto* e = event.get_if<AcpEvent::ToolCallUpdate>()) {
        std::string id = tool_call_id(e->tool_call_update);
        for (Json& call : h.toolCalls) {
            // Only the first call with the id is changed. The merge is shallow: each key of the
            // update replaces the whole stored value, and keys it does not name stay.
            if (tool_call_id(call) != id) continue;
            if (call.is_object() && e->tool_call_update.is_object())
                for (auto it = e->tool_call_update.begin(); it != e->tool_call_update.end(); ++it)
                    call[it.key()] = it.value();
            break;
        }
    } else if (auto* e = event.get_if<AcpEvent::TerminalOutput>()) {
        AcpHistoryMessage m{"terminal_output", e->output, now, e->command, std::nullopt};
        if (e->exit_status && e->exit_status->is_object())
            if (auto code = e->exit_status->find("exit_code"); code != e->exit_status->end()) m.exitCode = *code;
        add_message(h, std::move(m));
    } else if (auto* e = event.get_if<AcpEvent::PromptStart>()) {
        h.isProcessing = true;
        if (!e->text.empty()) add_message(h, AcpHistoryMessage{"user", e->text, now, std::nullopt, std::nullopt});
    } else if (event.get_if<AcpEvent::PromptEnd>()) {
        h.isProcessing = false;
    } else if (auto* e = event.get_if<AcpEvent::Error>()) {
        add_message(h, AcpHistoryMessage{"error", e->message, now, std::nullopt, std::nullopt});
    } else if (auto* e = event.get_if<AcpEvent::UsageUpdate>()) {
        h.usage = e->usage;
    }
    // Reached for every event, including kinds without a branch such as `Plan`.
    h.updatedAt = now;
}

}  // namespace kestrova::acp
