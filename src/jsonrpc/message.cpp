/*
 * Translates between lines of text and the message types. parse_message checks nesting, syntax and
 * shape in that order, and reports bad input as a MalformedMessage value carrying the error to
 * answer and, where usable, the id. The encode functions build an object in a fixed member order
 * and share one dump helper, so what they return fits on a single line without its newline.
 */
#include "jsonrpc/message.hpp"

#include "util/json_nesting.hpp"

namespace kestrova::jsonrpc {

namespace {

// Strings and whole numbers only: null, 1.5 or an object cannot identify a call.
bool usable_id(const Json& id) { return id.is_string() || id.is_number_integer() || id.is_number_unsigned(); }

// Gives nullopt unless code is an integer and message a string; data may be any JSON value and is
// kept as it is.
std::optional<Error> error_from_json(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    auto code = value.find("code");
    auto message = value.find("message");
    if (code == value.end() || !code->is_number_integer() || message == value.end() || !message->is_string())
        return std::nullopt;
    Error e{code->get<int>(), message->get<std::string>(), std::nullopt};
    if (auto data = value.find("data"); data != value.end()) e.data = *data;
    return e;
}

// Indent -1 keeps the text on one line, as the framing needs. Invalid UTF-8 is replaced, where the
// default handler would throw.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

Json Error::to_json() const {
    Json out = Json::object();
    out["code"] = code;
    out["message"] = message;
    if (data) out["data"] = *data;
    return out;
}

std::string Error::display() const {
    std::string text = message.empty() ? std::to_string(code) : message;
    if (data) text += ": " + data->dump(2, ' ', false, Json::error_handler_t::replace);
    return text;
}

Incoming parse_message(std::string_view line) {
    if (!util::json_nesting_within(line, max_depth)) return MalformedMessage{Error::parse_error(), nullptr};
    // With exceptions turned off, a syntax error comes back as a discarded value.
    Json message = Json::parse(line, nullptr, false);
    if (message.is_discarded()) return MalformedMessage{Error::parse_error(), nullptr};
    if (!message.is_object()) return MalformedMessage{Error::invalid_request(), nullptr};

    auto id_it = message.find("id");
    // Presence is tracked apart from the value: a method with "id": null is an invalid request,
    // while one without an id is a notification.
    bool has_id = id_it != message.end();
    Json id = has_id ? *id_it : Json(nullptr);
    auto method = message.find("method");
    if (method != message.end()) {
        if (!method->is_string() || (has_id && !usable_id(id)))
            return MalformedMessage{Error::invalid_request(), usable_id(id) ? id : Json(nullptr)};
        Json params = nullptr;
        if (auto p = message.find("params"); p != message.end()) params = std::move(*p);
        // Only an object, an array or nothing will do, so "params": 5 is refused under the
        // request's own id.
        if (!params.is_null() && !params.is_object() && !params.is_array())
            return MalformedMessage{Error::invalid_request(), has_id ? id : Json(nullptr)};
        if (has_id) return IncomingRequest{std::move(id), method->get<std::string>(), std::move(params)};
        return IncomingNotification{method->get<std::string>(), std::move(params)};
    }
    auto result = message.find("result");
    auto error = message.find("error");
    bool looks_like_response = result != message.end() || error != message.end();
    if (has_id && usable_id(id)) {
        if (result != message.end() && error == message.end())
            return IncomingResponse{std::move(id), std::move(*result), std::nullopt};
        if (error != message.end() && result == message.end()) {
            if (auto e = error_from_json(*error)) return IncomingResponse{std::move(id), std::nullopt, std::move(e)};
        }
    }
    // Reached by objects without a method that are no valid response either. One with result or
    // error, such as both together, is not answered; one with neither, such as {}, is.
    return MalformedMessage{Error::invalid_request(), nullptr, !looks_like_response};
}

std::string encode_request(const Json& id, std::string_view method, const Json& params) {
    Json out = Json::object();
    out["jsonrpc"] = "2.0";
    out["id"] = id;
    out["method"] = method;
    // Null stands for no parameters, so the member is left out; parse_message turns its absence
    // back into null.
    if (!params.is_null()) out["params"] = params;
    return dump(out);
}

std::string encode_notification(std::string_view method, const Json& params) {
    Json out = Json::object();
    out["jsonrpc"] = "2.0";
    out["method"] = method;
    if (!params.is_null()) out["params"] = params;
    return dump(out);
}

std::string encode_result(const Json& id, const Json& result) {
    Json out = Json::object();
    out["jsonrpc"] = "2.0";
    out["id"] = id;
    out["result"] = result;
    return dump(out);
}

std::string encode_error(const Json& id, const Error& error) {
    Json out = Json::object();
    out["jsonrpc"] = "2.0";
    out["id"] = id;
    out["error"] = error.to_json();
    return dump(out);
}

}  // namespace kestrova::jsonrpc
