#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "util/broadcast.hpp"

namespace kestrova::acp {

using Json = nlohmann::ordered_json;

// One event of an agent session, in the order of the kinds' indexes. JSON
// values are the agent protocol's own forms, passed through unchanged.
struct AcpEvent {
    struct MessageChunk {
        Json content;
    };
    struct ThoughtChunk {
        Json content;
    };
    struct ToolCall {
        Json tool_call;
    };
    struct ToolCallUpdate {
        Json tool_call_update;
    };
    struct Plan {
        Json entries;
    };
    struct PermissionRequest {
        std::string request_id;
        Json tool_call;
        Json options;
    };
    struct TerminalOutput {
        std::string terminal_id;
        std::string command;
        std::string output;
        bool truncated = false;
        std::optional<Json> exit_status;
    };
    struct SessionState {
        std::optional<Json> modes;
        std::optional<Json> config_options;
        std::optional<Json> commands;
    };
    struct PromptStart {
        std::string text;
    };
    struct PromptEnd {
        std::string stop_reason;
    };
    struct Error {
        std::string message;
    };
    struct UsageUpdate {
        Json usage;
    };
    struct PermissionResolved {
        std::string request_id;
    };
    struct GoalUpdated {
        std::optional<Json> goal;  // the goal record in its JSON form; absent when the session has none
    };
    struct GoalActionEmitted {
        std::string session_id;
        std::string action_type;  // "continue" or "complete"
        std::string text;
    };
    struct GoalAgentActivity {
        std::string kind;
        std::optional<std::string> content;
    };

    using Value = std::variant<MessageChunk, ThoughtChunk, ToolCall, ToolCallUpdate, Plan, PermissionRequest,
                               TerminalOutput, SessionState, PromptStart, PromptEnd, Error, UsageUpdate,
                               PermissionResolved, GoalUpdated, GoalActionEmitted, GoalAgentActivity>;
    Value value;

    template <class T>
    requires std::is_constructible_v<Value, T&&> AcpEvent(T&& v)
        : value(std::forward<T>(v)) {}  // NOLINT(google-explicit-constructor)

    // "message_chunk", "thought_chunk", ... as the session socket names the kinds.
    std::string_view kind() const;
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }
};

// The sending side of a connection's event broadcast; copies are senders.
using EventSender = util::Broadcast<AcpEvent>;

}  // namespace kestrova::acp
