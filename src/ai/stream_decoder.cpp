/*
 * Decodes a streamed answer in two stages that share the decoder's state. feed collects raw bytes
 * in carry_, moves the valid UTF-8 part to buffer_, and lets frame_events or frame_lines cut
 * complete units off its front, parse them as JSON and emit their text. Whatever is unfinished
 * waits in buffer_ for the next call, so pieces must be fed in order, one decoder per answer.
 * Input that is not JSON is skipped, while broken UTF-8 or an oversized tail ends in a mid_stream
 * error.
 */
#include "ai/stream_decoder.hpp"

#include "record/document.hpp"
#include "util/ascii_text.hpp"
#include "util/utf8.hpp"

namespace kestrova::ai {

namespace {

// The data lines of one event, joined with line feeds.
std::string event_data(std::string_view event) {
    // Lines of other fields, such as "event:" or "id:", and comments are passed over; an event
    // made only of these gives an empty string.
    std::string data;
    while (!event.empty()) {
        const auto end = event.find('\n');
        std::string_view line = event.substr(0, end);
        event = end == std::string_view::npos ? std::string_view{} : event.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!line.starts_with("data:")) continue;
        line.remove_prefix(5);
        while (!line.empty() && util::is_ascii_space(line.front())) line.remove_prefix(1);
        if (!data.empty()) data += '\n';
        data.append(line);
    }
    return data;
}

// Walks down the keys by pointer and copies only the final string. A missing key, a step that is
// no object, or a last value that is no string (null, for one) gives nullopt.
std::optional<std::string> string_at(const nlohmann::ordered_json& value, std::initializer_list<const char*> path) {
    const nlohmann::ordered_json* at = &value;
    for (const char* key : path) {
        if (!at->is_object()) return std::nullopt;
        auto it = at->find(key);
        if (it == at->end()) return std::nullopt;
        at = &*it;
    }
    if (!at->is_string()) return std::nullopt;
    return at->get<std::string>();
}

std::optional<std::string> event_text(ProviderKind kind, const nlohmann::ordered_json& json) {
    if (kind == ProviderKind::anthropic) {
        // An absent type compares unequal too, so such an event is dropped as well.
        if (string_at(json, {"type"}) != "content_block_delta") return std::nullopt;
        return string_at(json, {"delta", "text"});
    }
    if (!json.is_object()) return std::nullopt;
    auto choices = json.find("choices");
    // front() on an empty array is undefined, hence the check for empty choices.
    if (choices == json.end() || !choices->is_array() || choices->empty()) return std::nullopt;
    return string_at(choices->front(), {"delta", "content"});
}

}  // namespace

StreamDecoder::StreamDecoder(ProviderKind kind, std::size_t max_pending) : kind_(kind), max_pending_(max_pending) {}

std::expected<StreamDecoder::Progress, LlmError> StreamDecoder::feed(std::string_view bytes, const Emit& emit) {
    carry_.append(bytes);
    // For "é" split as C3 | A9, the first call finds 0 valid bytes and keeps C3; the second
    // completes the character and moves both bytes on.
    const std::size_t valid = utf8::valid_prefix(carry_);
    // Only a character cut off by the end of the piece may wait for the next one.
    std::string fault = utf8::describe_invalid(carry_);
    // This depends on the wording of utf8::describe_invalid: its text for a cut-off character must
    // start with "incomplete".
    if (fault.starts_with("incomplete")) fault.clear();
    buffer_.append(carry_, 0, valid);
    carry_.erase(0, valid);
    // What came before a fault is still delivered, as if the fault had arrived in a later piece.
    const Progress progress = kind_ == ProviderKind::ollama ? frame_lines(emit) : frame_events(emit);
    if (progress != Progress::more) return progress;
    if (!fault.empty())
        return std::unexpected(LlmError::of(LlmError::Kind::mid_stream, "invalid utf-8 in stream: " + fault));
    // Measured after framing, so a large piece full of complete events passes; only the rest
    // counts, and exactly max_pending_ bytes are still allowed.
    if (buffer_.size() > max_pending_)
        return std::unexpected(
            LlmError::of(LlmError::Kind::mid_stream, "an event exceeds " + std::to_string(max_pending_) + " bytes"));
    return progress;
}

StreamDecoder::Progress StreamDecoder::frame_events(const Emit& emit) {
    for (;;) {
        // The earlier of the two separators, so a stream that mixes them loses
        // no event, whatever the network's piece boundaries.
        std::size_t at = buffer_.find("\n\n");
        std::size_t separator = 2;
        // npos is the largest value, so a separator that is not found loses the comparison. In
        // "data: a\r\n\r\ndata: b\n\n" the cut is at 7, not at 18, which would merge both events.
        if (const auto crlf = buffer_.find("\r\n\r\n"); crlf < at) {
            at = crlf;
            separator = 4;
        }
        if (at == std::string::npos) return Progress::more;
        const std::string data = event_data(std::string_view(buffer_).substr(0, at));
        buffer_.erase(0, at + separator);
        if (data.empty()) continue;
        // This end marker is not JSON, so it has to be caught before parsing.
        if (data == "[DONE]") return Progress::done;
        auto json = record::parse_document(data);
        if (!json) continue;
        auto text = event_text(kind_, *json);
        if (text && !text->empty() && !emit(std::move(*text))) return Progress::listener_gone;
    }
}

StreamDecoder::Progress StreamDecoder::frame_lines(const Emit& emit) {
    for (;;) {
        const std::size_t end = buffer_.find('\n');
        if (end == std::string::npos) return Progress::more;
        // A copy, because the erase below would invalidate a view into buffer_.
        const std::string line(util::trim_ascii_space(std::string_view(buffer_).substr(0, end)));
        buffer_.erase(0, end + 1);
        if (line.empty()) continue;
        auto json = record::parse_document(line);
        if (!json) continue;
        // The text goes out before the done flag is looked at, so an object carrying both loses
        // nothing.
        if (auto content = string_at(*json, {"message", "content"}); content && !content->empty())
            if (!emit(std::move(*content))) return Progress::listener_gone;
        if (json->is_object() && json->contains("done") && json->at("done") == true) return Progress::done;
    }
}

}  // namespace kestrova::ai
