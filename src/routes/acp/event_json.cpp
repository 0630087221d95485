/*
 * Writes a session event as one JSON object: the writer's constructor opens it with the type, the
 * write_fields overload for the event's kind adds the members, and finish appends the sequence
 * number and closes it. std::visit picks the overload, so a kind added to the variant needs one
 * here to compile. Carried values go through the JSON library, whose exception on invalid UTF-8 is
 * caught at the top and turns the event into nothing.
 */
#include "routes/acp/event_json.hpp"

#include <type_traits>

namespace kestrova::routes::acp {

namespace {

using kestrova::acp::AcpEvent;
using kestrova::acp::Json;

// Appends `,"key":value` to an object being written; values are written by
// the JSON library, so strings are escaped as everywhere else. Written by hand
// because an event whose texts are not UTF-8 is dropped, not repaired.
class ObjectWriter {
public:
    // Leaves the object open after its first member. The type and all keys are copied without
    // escaping, so they must be plain names.
    explicit ObjectWriter(std::string_view type) {
        out_.reserve(128);
        out_ += "{\"type\":\"";
        out_ += type;
        out_ += '"';
    }
    void value(std::string_view key, const Json& v) {
        open(key);
        out_ += v.dump();
    }
    // Keeps the key and writes null when there is no value, so the client can rely on finding it.
    void value_or_null(std::string_view key, const std::optional<Json>& v) {
        open(key);
        out_ += v ? v->dump() : "null";
    }
    void text(std::string_view key, const std::string& s) {
        open(key);
        // dump() adds the quotes and the escapes, and throws when the text is not valid UTF-8.
        out_ += Json(s).dump();
    }
    void flag(std::string_view key, bool b) {
        open(key);
        out_ += b ? "true" : "false";
    }
    // Callable only on an rvalue, because it moves the buffer out and leaves the writer spent.
    // Type "t", one flag "a" set to true and seq 7 give {"type":"t","a":true,"seq":7}.
    std::string finish(std::uint64_t seq) && {
        open("seq");
        out_ += std::to_string(seq);
        out_ += '}';
        return std::move(out_);
    }

private:
    // Can put a comma first without checking, because the constructor has already written a
    // member.
    void open(std::string_view key) {
        out_ += ",\"";
        out_ += key;
        out_ += "\":";
    }
    std::string out_;
};

void write_fields(ObjectWriter& w, const AcpEvent::MessageChunk& e) { w.value("content", e.content); }
void write_fields(ObjectWriter& w, const AcpEvent::ThoughtChunk& e) { w.value("content", e.content); }
void write_fields(ObjectWriter& w, const AcpEvent::ToolCall& e) { w.value("tool_call", e.tool_call); }
void write_fields(ObjectWriter& w, const AcpEvent::ToolCallUpdate& e) {
    w.value("tool_call_update", e.tool_call_update);
}
void write_fields(ObjectWriter& w, const AcpEvent::Plan& e) { w.value("entries", e.entries); }
void write_fields(ObjectWriter& w, const AcpEvent::PermissionRequest& e) {
    w.text("request_id", e.request_id);
    w.value("tool_call", e.tool_call);
    w.value("options", e.options);
}
void write_fields(ObjectWriter& w, const AcpEvent::TerminalOutput& e) {
    w.text("terminal_id", e.terminal_id);
    w.text("command", e.command);
    w.text("output", e.output);
    w.flag("truncated", e.truncated);
    w.value_or_null("exit_status", e.exit_status);
}
void write_fields(ObjectWriter& w, const AcpEvent::SessionState& e) {
    w.value_or_null("modes", e.modes);
    w.value_or_null("config_options", e.config_options);
    w.value_or_null("commands", e.commands);
}
void write_fields(ObjectWriter& w, const AcpEvent::PromptStart& e) { w.text("text", e.text); }
void write_fields(ObjectWriter& w, const AcpEvent::PromptEnd& e) { w.text("stop_reason", e.stop_reason); }
void write_fields(ObjectWriter& w, const AcpEvent::Error& e) { w.text("message", e.message); }
void write_fields(ObjectWriter& w, const AcpEvent::UsageUpdate& e) { w.value("usage", e.usage); }
void write_fields(ObjectWriter& w, const AcpEvent::PermissionResolved& e) { w.text("request_id", e.request_id); }
void write_fields(ObjectWriter& w, const AcpEvent::GoalUpdated& e) { w.value_or_null("goal", e.goal); }
void write_fields(ObjectWriter& w, const AcpEvent::GoalActionEmitted& e) {
    w.text("session_id", e.session_id);
    w.text("action_type", e.action_type);
    w.text("text", e.text);
}
void write_fields(ObjectWriter& w, const AcpEvent::GoalAgentActivity& e) {
    w.text("kind", e.kind);
    // Absent content leaves the key out altogether, unlike the members written with value_or_null.
    if (e.content) w.text("content", *e.content);
}

}  // namespace

std::optional<std::string> event_to_ws_json(const AcpEvent& event, std::uint64_t seq) {
    // Text is handed out only after finish has run, so a throw halfway discards the buffer and
    // never yields a partial object.
    try {
        ObjectWriter writer(event.kind());
        std::visit([&](const auto& fields) { write_fields(writer, fields); }, event.value);
        return std::move(writer).finish(seq);
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

}  // namespace kestrova::routes::acp
