/*
 * Turns client frames into typed messages, and terminal events, user messages and activity records
 * into JSON text. Reading checks a frame in two steps: a parser callback watches nesting and
 * counts top-level keys during the parse, then field helpers check presence, type and range.
 * Writing goes through one helper that puts "type" first and appends fields its callers have
 * already encoded, with strings passing through json_quote.
 */
#include "routes/terminals_messages.hpp"

#include <map>

#include <nlohmann/json.hpp>

#include "http/response.hpp"

namespace kestrova::routes::terminals {

namespace {

using json = nlohmann::json;

// Greatest nesting depth of a client frame; one that goes deeper is refused whole.
constexpr int max_depth = 128;

// The field of `object` named `key` as a string, when it is one.
std::optional<std::string> string_field(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Only a non-negative integer counts as a size, so -1, 80.5 and "80" give nullopt. The value is
// read as 64 bits and checked before it is narrowed; otherwise 65616 would wrap round to 80.
std::optional<std::uint16_t> size_field(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
    auto value = it->get<std::uint64_t>();
    if (value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// `rest` is pasted in unchecked, so it must be empty or start with a comma and hold encoded JSON:
// "exit" with `,"code":0` gives {"type":"exit","code":0}.
std::string typed(std::string_view type, std::string_view rest = {}) {
    std::string out = "{\"type\":";
    out += http::json_quote(type);
    out += rest;
    out += '}';
    return out;
}

}  // namespace

std::optional<WsClientMessage> parse_client_message(std::string_view text) {
    // Keys of the top-level object, counted: a field given twice is refused.
    std::map<std::string, int> top_keys;
    // Stays set once raised. Rejecting a value in the callback merely drops it, which can leave a
    // valid object around it, so the flag is tested again after the parse.
    bool too_deep = false;
    json::parser_callback_t count_keys = [&](int depth, json::parse_event_t event, json& parsed) {
        if (depth > max_depth) too_deep = true;
        if (event == json::parse_event_t::key && depth == 1) ++top_keys[parsed.get<std::string>()];
        return !too_deep;
    };
    // With exceptions off, malformed text comes back as a discarded value, which the next line
    // turns into nullopt.
    json doc = json::parse(text.begin(), text.end(), count_keys, /*allow_exceptions=*/false);
    if (too_deep || doc.is_discarded() || !doc.is_object()) return std::nullopt;
    // `doc` holds one value per key, so a second "type" can't be seen there; its count of 2 in
    // `top_keys` shows it. Keys of nested objects are not counted.
    auto once = [&](const char* key) { return top_keys[key] == 1; };
    auto type = string_field(doc, "type");
    if (!type || !once("type")) return std::nullopt;

    if (*type == "input" || *type == "submit") {
        auto data = string_field(doc, "data");
        if (!data || !once("data")) return std::nullopt;
        if (*type == "input") return InputMessage{std::move(*data)};
        return SubmitMessage{std::move(*data)};
    }
    if (*type == "resize") {
        auto cols = size_field(doc, "cols");
        auto rows = size_field(doc, "rows");
        if (!cols || !rows || !once("cols") || !once("rows")) return std::nullopt;
        return ResizeMessage{*cols, *rows};
    }
    if (*type == "slash-command-part") {
        auto args = string_field(doc, "args");
        if (!args || !once("args")) return std::nullopt;
        return SlashCommandPartMessage{std::move(*args)};
    }
    return std::nullopt;
}

std::string output_message(std::string_view text) { return typed("output", ",\"data\":" + http::json_quote(text)); }

std::string ready_message() { return typed("ready"); }

std::string event_message(const terminal::TerminalEvent& event) {
    using E = terminal::TerminalEvent;
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, E::Output>) return output_message(e.text);
            if constexpr (std::is_same_v<T, E::Exit>) return typed("exit", ",\"code\":" + std::to_string(e.code));
            if constexpr (std::is_same_v<T, E::Ready>) return ready_message();
            if constexpr (std::is_same_v<T, E::Cwd>) return typed("cwd", ",\"path\":" + http::json_quote(e.path));
            if constexpr (std::is_same_v<T, E::SlowStart>)
                return typed("slow_start", ",\"elapsed\":" + std::to_string(e.seconds));
        },
        event.value);
}

std::string user_message(const terminal::UserMessageRecord& record) {
    return typed("user-message", ",\"text\":" + http::json_quote(record.text) + ",\"ts\":" + std::to_string(record.ts));
}

std::string activity_message(const terminal::TerminalActivity& activity) {
    std::string rest = ",\"kind\":" + http::json_quote(terminal::activity_kind_name(activity.kind)) +
                       ",\"detail\":" + http::json_quote(activity.detail) + ",\"ts\":" + std::to_string(activity.ts);
    // Without a status the key is left out rather than sent as null.
    if (activity.status) rest += ",\"status\":" + http::json_quote(*activity.status);
    return typed("activity", rest);
}

}  // namespace kestrova::routes::terminals
