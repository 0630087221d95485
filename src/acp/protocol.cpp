/*
 * Checks the JSON that an agent sends and turns it into typed requests and `AcpEvent` values. Each
 * decode function first has `require_object` check the params, then reads its keys through small
 * helpers and returns the first error it meets, never a partial result. Session updates are told
 * apart by their tag, and most of them go through a form builder that writes the known keys in a
 * fixed order and then appends the unknown ones. The functions share no changing state.
 */
#include "acp/protocol.hpp"

#include <array>
#include <limits>
#include <string_view>

namespace kestrova::acp::protocol {

namespace {

// A key that is absent or JSON null counts as absent, as the protocol's
// optional fields do.
const Json* find(const Json& object, std::string_view key) {
    // The returned pointer refers into `object`, so it is valid only while that value is neither
    // changed nor destroyed.
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// Returning `std::unexpected` lets one helper serve functions with different result types, since
// it converts to any `std::expected` with this error type.
std::unexpected<DecodeError> fail(std::string_view what) { return std::unexpected(DecodeError(what)); }

// Absent, null and wrongly typed values all give the same error; an empty string is accepted.
std::expected<std::string, DecodeError> required_string(const Json& object, std::string_view key) {
    const Json* v = find(object, key);
    if (!v || !v->is_string()) return fail("`" + std::string(key) + "` must be a string");
    return v->get<std::string>();
}

// The library keeps signed and unsigned integers as separate kinds, so a non-negative signed value
// is accepted too. -1 and 5.0 are both refused.
bool is_unsigned(const Json& v) {
    return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

// There are three outcomes: an error, an empty optional for an absent key, or the value. The range
// is checked in 64 bits before narrowing, so 4294967296 is refused for a 32-bit field instead of
// wrapping to 0. The sign must be checked first: converted to 64 bits, -1 would become the largest
// value and pass as a 64-bit field.
template <class Int>
std::expected<std::optional<Int>, DecodeError> optional_unsigned(const Json& object, std::string_view key) {
    const Json* v = find(object, key);
    if (!v) return std::optional<Int>{};
    if (!is_unsigned(*v) || v->get<std::uint64_t>() > std::numeric_limits<Int>::max())
        return fail("`" + std::string(key) + "` must be an unsigned integer");
    return std::optional<Int>(static_cast<Int>(v->get<std::uint64_t>()));
}

// Must run before the other keys are read. `sessionId` is required here, but its value is not
// handed on to the caller.
std::expected<void, DecodeError> require_object(const Json& params) {
    if (!params.is_object()) return fail("params must be an object");
    auto session = required_string(params, "sessionId");
    if (!session) return std::unexpected(session.error());
    return {};
}

template <class Keys>
bool is_known(std::string_view key, const Keys& known) {
    for (std::string_view k : known)
        if (k == key) return true;
    return false;
}

// Appends the keys the record does not name, in the agent's order, so values
// added by newer agents reach the browser unchanged.
template <class Keys>
void append_unknown(Json& out, const Json& in, const Keys& known) {
    // Unknown keys are copied even when their value is null, because this loop does not go through
    // `find`. A known key with a null value is left out here as well as by the form builders.
    // "sessionUpdate" is skipped because it only served to select the form.
    for (auto it = in.begin(); it != in.end(); ++it)
        if (!is_known(it.key(), known) && it.key() != "sessionUpdate") out[it.key()] = it.value();
}

void copy_if_present(Json& out, const Json& in, std::string_view key) {
    if (const Json* v = find(in, key)) out[std::string(key)] = *v;
}

// Absent and null pass; the elements of the array are not looked at.
std::expected<void, DecodeError> check_optional_array(const Json& in, std::string_view key) {
    const Json* v = find(in, key);
    if (v && !v->is_array()) return fail("`" + std::string(key) + "` must be an array");
    return {};
}

// Shared by both tool call forms. A key listed here must also be copied by the form builder, or it
// is lost without an error, because `append_unknown` skips it.
constexpr std::array<std::string_view, 9> tool_call_keys = {"toolCallId", "title",    "kind",      "status", "content",
                                                            "locations",  "rawInput", "rawOutput", "_meta"};

// Moves the block out of `chunk` to avoid copying what may be a large content, so the caller must
// own the update and must not read `content` from it afterwards. Only the presence of a string
// `type` is checked; the rest of the block passes as it is.
std::expected<Json, DecodeError> content_block(Json& chunk) {
    auto it = chunk.find("content");
    if (it == chunk.end() || !it->is_object()) return fail("`content` must be a content block");
    auto type = it->find("type");
    if (type == it->end() || !type->is_string()) return fail("content block without a `type`");
    return std::move(*it);
}

// One bad entry refuses the whole plan. An empty array is valid and gives an empty plan.
std::expected<Json, DecodeError> plan_entries(const Json& update) {
    const Json* entries = find(update, "entries");
    if (!entries || !entries->is_array()) return fail("`entries` must be an array");
    Json out = Json::array();
    for (const Json& entry : *entries) {
        if (!entry.is_object()) return fail("a plan entry must be an object");
        Json form = Json::object();
        for (std::string_view key : {"content", "priority", "status"}) {
            auto text = required_string(entry, key);
            if (!text) return std::unexpected(text.error());
            form[std::string(key)] = *text;
        }
        copy_if_present(form, entry, "_meta");
        append_unknown(form, entry, std::array<std::string_view, 4>{"content", "priority", "status", "_meta"});
        out.push_back(std::move(form));
    }
    return out;
}

// Works like `plan_entries`, with an optional `input`: null counts as absent, but any other value
// that is not an object is an error.
std::expected<Json, DecodeError> available_commands(const Json& update) {
    const Json* commands = find(update, "availableCommands");
    if (!commands || !commands->is_array()) return fail("`availableCommands` must be an array");
    Json out = Json::array();
    for (const Json& command : *commands) {
        if (!command.is_object()) return fail("an available command must be an object");
        Json form = Json::object();
        for (std::string_view key : {"name", "description"}) {
            auto text = required_string(command, key);
            if (!text) return std::unexpected(text.error());
            form[std::string(key)] = *text;
        }
        if (const Json* input = find(command, "input")) {
            if (!input->is_object()) return fail("`input` must be an object");
            form["input"] = *input;
        }
        copy_if_present(form, command, "_meta");
        append_unknown(form, command, std::array<std::string_view, 4>{"name", "description", "input", "_meta"});
        out.push_back(std::move(form));
    }
    return out;
}

// `used` and `size` are both required, and neither is compared with the other. The numbers are
// copied as JSON values, so they keep their full range.
std::expected<Json, DecodeError> usage_form(const Json& update) {
    Json form = Json::object();
    for (std::string_view key : {"used", "size"}) {
        const Json* v = find(update, key);
        if (!v || !is_unsigned(*v)) return fail("`" + std::string(key) + "` must be an unsigned integer");
        form[std::string(key)] = *v;
    }
    if (const Json* cost = find(update, "cost")) {
        if (!cost->is_object()) return fail("`cost` must be an object");
        form["cost"] = *cost;
    }
    copy_if_present(form, update, "_meta");
    append_unknown(form, update, std::array<std::string_view, 4>{"used", "size", "cost", "_meta"});
    return form;
}

}  // namespace

// Builds the form of a new call, which needs both an id and a title. The array checks come before
// any list is copied, so the later steps can rely on the type when they test for emptiness.
std::expected<Json, DecodeError> tool_call_form(const Json& tool_call) {
    if (!tool_call.is_object()) return fail("a tool call must be an object");
    Json form = Json::object();
    for (std::string_view key : {"toolCallId", "title"}) {
        auto text = required_string(tool_call, key);
        if (!text) return std::unexpected(text.error());
        form[std::string(key)] = *text;
    }
    for (std::string_view key : {"content", "locations"})
        if (auto ok = check_optional_array(tool_call, key); !ok) return std::unexpected(ok.error());
    // The protocol leaves out values equal to their defaults.
    if (const Json* kind = find(tool_call, "kind"); kind && *kind != "other") form["kind"] = *kind;
    // A status of "pending" is left out, while "completed" is kept. `status` is not checked to be
    // a string, so a value of another type passes through.
    if (const Json* status = find(tool_call, "status"); status && *status != "pending") form["status"] = *status;
    // An empty list is the default too and is dropped.
    for (std::string_view key : {"content", "locations"})
        if (const Json* list = find(tool_call, key); list && !list->empty()) form[std::string(key)] = *list;
    for (std::string_view key : {"rawInput", "rawOutput", "_meta"}) copy_if_present(form, tool_call, key);
    // `tool_call_keys` also names the keys dropped above, so a default such as "pending" is not
    // brought back here.
    append_unknown(form, tool_call, tool_call_keys);
    return form;
}

// Unlike `tool_call_form`, this needs only the id and keeps values equal to the defaults, because
// an update states what has changed. `apply_event` replaces stored values key by key, so an empty
// `content` array must survive here to clear the earlier one.
std::expected<Json, DecodeError> tool_call_update_form(const Json& update) {
    if (!update.is_object()) return fail("a tool call update must be an object");
    Json form = Json::object();
    auto id = required_string(update, "toolCallId");
    if (!id) return std::unexpected(id.error());
    form["toolCallId"] = *id;
    for (std::string_view key : {"content", "locations"})
        if (auto ok = check_optional_array(update, key); !ok) return std::unexpected(ok.error());
    for (std::string_view key : {"title", "kind", "status", "content", "locations", "rawInput", "rawOutput", "_meta"})
        copy_if_present(form, update, key);
    append_unknown(form, update, tool_call_keys);
    return form;
}

std::expected<ReadTextFileRequest, DecodeError> decode_read_text_file(const Json& params) {
    if (auto ok = require_object(params); !ok) return std::unexpected(ok.error());
    auto path = required_string(params, "path");
    if (!path) return std::unexpected(path.error());
    auto line = optional_unsigned<std::uint32_t>(params, "line");
    if (!line) return std::unexpected(line.error());
    auto limit = optional_unsigned<std::uint32_t>(params, "limit");
    if (!limit) return std::unexpected(limit.error());
    // Dereferencing `line` and `limit` removes only the error layer; the inner optional is passed
    // on, so an absent value stays distinct from 0.
    return ReadTextFileRequest{std::move(*path), *line, *limit};
}

std::expected<WriteTextFileRequest, DecodeError> decode_write_text_file(const Json& params) {
    if (auto ok = require_object(params); !ok) return std::unexpected(ok.error());
    auto path = required_string(params, "path");
    if (!path) return std::unexpected(path.error());
    // An empty `content` is valid and stays an empty string in the request.
    auto content = required_string(params, "content");
    if (!content) return std::unexpected(content.error());
    return WriteTextFileRequest{std::move(*path), std::move(*content)};
}

std::expected<RequestPermissionRequest, DecodeError> decode_request_permission(const Json& params) {
    if (auto ok = require_object(params); !ok) return std::unexpected(ok.error());
    const Json* tool_call = find(params, "toolCall");
    if (!tool_call) return fail("`toolCall` is missing");
    // The tool call is read as an update, so a permission question may leave out the title.
    auto form = tool_call_update_form(*tool_call);
    if (!form) return std::unexpected(form.error());
    const Json* options = find(params, "options");
    // The list itself is required but may be empty; `automatic_choice` then finds nothing to pick.
    if (!options || !options->is_array()) return fail("`options` must be an array");
    RequestPermissionRequest request{std::move(*form), {}};
    for (const Json& option : *options) {
        if (!option.is_object()) return fail("an option must be an object");
        auto id = required_string(option, "optionId");
        auto name = required_string(option, "name");
        auto kind = required_string(option, "kind");
        // The three reads are checked together, so one message covers whichever key is missing or
        // has the wrong type.
        if (!id || !name || !kind) return fail("an option needs `optionId`, `name` and `kind`");
        // Only these three keys and `_meta` are kept; unlike in the tool call forms, unknown keys
        // of an option are not carried over.
        Json json = Json::object();
        json["optionId"] = *id;
        json["name"] = *name;
        json["kind"] = *kind;
        copy_if_present(json, option, "_meta");
        // `id` and `kind` are moved from here, so the JSON form has to be complete before this
        // step.
        request.options.push_back(PermissionOption{std::move(*id), std::move(*kind), std::move(json)});
    }
    return request;
}

std::expected<CreateTerminalRequest, DecodeError> decode_create_terminal(const Json& params) {
    if (auto ok = require_object(params); !ok) return std::unexpected(ok.error());
    auto command = required_string(params, "command");
    if (!command) return std::unexpected(command.error());
    CreateTerminalRequest request{std::move(*command), {}, {}, std::nullopt};
    // Absent or null `args` leave the list empty, while a single element that is not a string
    // refuses the request.
    if (const Json* args = find(params, "args")) {
        if (!args->is_array()) return fail("`args` must be an array");
        for (const Json& a : *args) {
            if (!a.is_string()) return fail("`args` must hold strings");
            request.args.push_back(a.get<std::string>());
        }
    }
    if (const Json* env = find(params, "env")) {
        if (!env->is_array()) return fail("`env` must be an array");
        for (const Json& e : *env) {
            if (!e.is_object()) return fail("an environment variable must be an object");
            auto name = required_string(e, "name");
            auto value = required_string(e, "value");
            if (!name || !value) return fail("an environment variable needs `name` and `value`");
            // Variables are appended in the order given, and a name that occurs twice is kept
            // twice.
            request.env.emplace_back(std::move(*name), std::move(*value));
        }
    }
    if (const Json* cwd = find(params, "cwd"); cwd && !cwd->is_string()) return fail("`cwd` must be a string");
    // An absent limit becomes nullopt, which stays distinct from a limit of 0.
    auto limit = optional_unsigned<std::uint64_t>(params, "outputByteLimit");
    if (!limit) return std::unexpected(limit.error());
    request.output_byte_limit = *limit;
    return request;
}

std::expected<TerminalIdRequest, DecodeError> decode_terminal_id(const Json& params) {
    if (auto ok = require_object(params); !ok) return std::unexpected(ok.error());
    auto id = required_string(params, "terminalId");
    if (!id) return std::unexpected(id.error());
    return TerminalIdRequest{std::move(*id)};
}

// Takes `params` by value because `content_block` moves data out of it. A damaged update of a
// known kind is an error, whereas an unknown kind is a normal result, so newer agents do not cause
// failures.
std::expected<UpdateOutcome, DecodeError> decode_session_update(Json params) {
    if (auto ok = require_object(params); !ok) return std::unexpected(ok.error());
    auto update_it = params.find("update");
    if (update_it == params.end() || !update_it->is_object()) return fail("`update` must be an object");
    Json* update = &*update_it;
    auto tag = required_string(*update, "sessionUpdate");
    if (!tag) return std::unexpected(tag.error());
    // Refers to the copy held by `tag`, not into `params`, so it stays valid when parts of the
    // update are moved away.
    const std::string& kind = *tag;

    if (kind == "agent_message_chunk" || kind == "agent_thought_chunk") {
        auto content = content_block(*update);
        if (!content) return std::unexpected(content.error());
        if (kind == "agent_message_chunk") return AcpEvent(AcpEvent::MessageChunk{std::move(*content)});
        return AcpEvent(AcpEvent::ThoughtChunk{std::move(*content)});
    }
    if (kind == "tool_call") {
        auto form = tool_call_form(*update);
        if (!form) return std::unexpected(form.error());
        return AcpEvent(AcpEvent::ToolCall{std::move(*form)});
    }
    if (kind == "tool_call_update") {
        auto form = tool_call_update_form(*update);
        if (!form) return std::unexpected(form.error());
        return AcpEvent(AcpEvent::ToolCallUpdate{std::move(*form)});
    }
    if (kind == "plan") {
        auto entries = plan_entries(*update);
        if (!entries) return std::unexpected(entries.error());
        return AcpEvent(AcpEvent::Plan{std::move(*entries)});
    }
    if (kind == "available_commands_update") {
        auto commands = available_commands(*update);
        if (!commands) return std::unexpected(commands.error());
        // Only the part that this update speaks of is set; the nullopt fields tell the receiver
        // that modes and options were not mentioned. The two kinds below do the same with their
        // own part.
        return AcpEvent(AcpEvent::SessionState{std::nullopt, std::nullopt, std::move(*commands)});
    }
    if (kind == "current_mode_update") {
        auto mode = required_string(*update, "currentModeId");
        if (!mode) return std::unexpected(mode.error());
        // Wraps the new mode id in an object of its own; apart from `_meta`, other keys of the
        // update are not carried over.
        Json modes = Json::object();
        modes["currentModeId"] = *mode;
        copy_if_present(modes, *update, "_meta");
        return AcpEvent(AcpEvent::SessionState{std::move(modes), std::nullopt, std::nullopt});
    }
    if (kind == "config_option_update") {
        const Json* options = find(*update, "configOptions");
        if (!options || !options->is_array()) return fail("`configOptions` must be an array");
        // The array is copied as it came, without a look at its elements.
        return AcpEvent(AcpEvent::SessionState{std::nullopt, *options, std::nullopt});
    }
    if (kind == "usage_update") {
        auto usage = usage_form(*update);
        if (!usage) return std::unexpected(usage.error());
        return AcpEvent(AcpEvent::UsageUpdate{std::move(*usage)});
    }
    // This kind is recognised but yields no event; its own result type keeps it apart from kinds
    // the function does not know.
    if (kind == "session_info_update") return IgnoredUpdate{};
    // "user_message_chunk" and kinds added by newer agents.
    return UnhandledUpdate{};
}

}  // namespace kestrova::acp::protocol
