#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "acp/event.hpp"

// The agent protocol's requests that the client answers, decoded from their
// JSON parameters. Decoding checks what the client relies on; keys it does not
// read pass through untouched where a value is handed on.
namespace kestrova::acp::protocol {

struct ReadTextFileRequest {
    std::string path;
    std::optional<std::uint32_t> line;
    std::optional<std::uint32_t> limit;
};

struct WriteTextFileRequest {
    std::string path;
    std::string content;
};

struct PermissionOption {
    std::string option_id;
    std::string kind;  // "allow_once", "allow_always", "reject_once", "reject_always"
    Json json;         // the option as the agent sent it, in the protocol's form
};

struct RequestPermissionRequest {
    Json tool_call;  // a tool call update in the protocol's form
    std::vector<PermissionOption> options;
};

struct CreateTerminalRequest {
    std::string command;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::optional<std::uint64_t> output_byte_limit;
};

struct TerminalIdRequest {
    std::string terminal_id;
};

// The text of a decoding failure (for diagnostics only; the agent gets -32602).
using DecodeError = std::string;

std::expected<ReadTextFileRequest, DecodeError> decode_read_text_file(const Json& params);
std::expected<WriteTextFileRequest, DecodeError> decode_write_text_file(const Json& params);
std::expected<RequestPermissionRequest, DecodeError> decode_request_permission(const Json& params);
std::expected<CreateTerminalRequest, DecodeError> decode_create_terminal(const Json& params);
std::expected<TerminalIdRequest, DecodeError> decode_terminal_id(const Json& params);

// What one "session/update" notification turns into.
struct UnhandledUpdate {};  // a kind the client does not follow: logged, no event
struct IgnoredUpdate {};    // a kind dropped silently ("session_info_update")
using UpdateOutcome = std::variant<AcpEvent, UnhandledUpdate, IgnoredUpdate>;

// Takes the parameters by value: the values handed on are moved out of them.
std::expected<UpdateOutcome, DecodeError> decode_session_update(Json params);

// The protocol's JSON forms of the values handed on to the browser.
std::expected<Json, DecodeError> tool_call_form(const Json& tool_call);
std::expected<Json, DecodeError> tool_call_update_form(const Json& update);

}  // namespace kestrova::acp::protocol
