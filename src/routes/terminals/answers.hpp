/*
 * Plain value types for what the terminal endpoints send, each paired further down with a Schema
 * specialisation that record::to_json_text works from. The route functions and the message
 * builders fill a value and serialise it at once, so nothing here is shared or kept. The Schema
 * gives each JSON key and the order of the fields, so a new member stays out of the text until it
 * is listed there too. Socket messages carry their kind as the default value of type, which the
 * builders leave alone.
 */
#pragma once

// Answers of the terminal routes and the server messages of the terminal socket.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "record/schema.hpp"

namespace kestrova::routes::terminals {

// Filled by position in create_project_terminal as shell, args, cwd, so swapping shell and cwd
// would still compile and mix up the two strings. It reports the settings rather than a detected
// program: with no shell configured, shell is "(auto-detect)".
struct ShellInfo {
    std::string shell;
    std::vector<std::string> args;
    std::string cwd;
};

struct CreatedTerminal {
    std::string id;
};

struct CreatedProjectTerminal {
    std::string id;
    ShellInfo shellInfo;
};

// Built by position in list_project_terminals: id, client count, exited, code. wsClients is 0 when
// the manager has no count for the id.
struct ProjectTerminal {
    std::string id;
    std::uint32_t wsClients = 0;
    bool exited = false;
    // Not marked omit_if_absent in its Schema, unlike the status of ActivityMessage.
    std::optional<std::int32_t> exitCode;
};

struct SavedImage {
    std::string path;
};

// Socket messages other than output; "type" comes first in each.
struct ReadyMessage {
    std::string type = "ready";
};
struct ExitMessage {
    std::string type = "exit";
    std::int32_t code = 0;
};
struct CwdMessage {
    std::string type = "cwd";
    std::string path;
};
struct SlowStartMessage {
    std::string type = "slow_start";
    // In seconds, taken from the SlowStart event.
    std::uint64_t elapsed = 0;
};
struct UserMessage {
    std::string type = "user-message";
    std::string text;
    std::uint64_t ts = 0;
};
// activity_message sets these by designated initialisers, which C++ takes only in declaration
// order, so moving a member here means moving it there as well.
struct ActivityMessage {
    std::string type = "activity";
    std::string kind;
    std::string detail;
    std::uint64_t ts = 0;
    std::optional<std::string> status;
};

}  // namespace kestrova::routes::terminals

namespace kestrova::record {

template <>
struct Schema<routes::terminals::ShellInfo> {
    using R = routes::terminals::ShellInfo;
    static constexpr std::string_view type_name = "ShellInfo";
    static constexpr auto fields = record::fields(field("shell", &R::shell), field("args", &R::args),
                                                  field("cwd", &R::cwd));
};
template <>
struct Schema<routes::terminals::CreatedTerminal> {
    static constexpr std::string_view type_name = "CreatedTerminal";
    static constexpr auto fields = record::fields(field("id", &routes::terminals::CreatedTerminal::id));
};
template <>
struct Schema<routes::terminals::CreatedProjectTerminal> {
    using R = routes::terminals::CreatedProjectTerminal;
    static constexpr std::string_view type_name = "CreatedProjectTerminal";
    static constexpr auto fields = record::fields(field("id", &R::id), field("shellInfo", &R::shellInfo));
};
template <>
struct Schema<routes::terminals::ProjectTerminal> {
    using R = routes::terminals::ProjectTerminal;
    static constexpr std::string_view type_name = "ProjectTerminal";
    static constexpr auto fields = record::fields(field("id", &R::id), field("wsClients", &R::wsClients),
                                                  field("exited", &R::exited), field("exitCode", &R::exitCode));
};
template <>
struct Schema<routes::terminals::SavedImage> {
    static constexpr std::string_view type_name = "SavedImage";
    static constexpr auto fields = record::fields(field("path", &routes::terminals::SavedImage::path));
};
template <>
struct Schema<routes::terminals::ReadyMessage> {
    static constexpr std::string_view type_name = "ReadyMessage";
    static constexpr auto fields = record::fields(field("type", &routes::terminals::ReadyMessage::type));
};
template <>
struct Schema<routes::terminals::ExitMessage> {
    using R = routes::terminals::ExitMessage;
    static constexpr std::string_view type_name = "ExitMessage";
    static constexpr auto fields = record::fields(field("type", &R::type), field("code", &R::code));
};
template <>
struct Schema<routes::terminals::CwdMessage> {
    using R = routes::terminals::CwdMessage;
    static constexpr std::string_view type_name = "CwdMessage";
    static constexpr auto fields = record::fields(field("type", &R::type), field("path", &R::path));
};
template <>
struct Schema<routes::terminals::SlowStartMessage> {
    using R = routes::terminals::SlowStartMessage;
    static constexpr std::string_view type_name = "SlowStartMessage";
    static constexpr auto fields = record::fields(field("type", &R::type), field("elapsed", &R::elapsed));
};
template <>
struct Schema<routes::terminals::UserMessage> {
    using R = routes::terminals::UserMessage;
    static constexpr std::string_view type_name = "UserMessage";
    static constexpr auto fields = record::fields(field("type", &R::type), field("text", &R::text),
                                                  field("ts", &R::ts));
};
template <>
struct Schema<routes::terminals::ActivityMessage> {
    using R = routes::terminals::ActivityMessage;
    static constexpr std::string_view type_name = "ActivityMessage";
    // Only status is omit_if_absent: an activity without one has no status key at all, while the
    // other four keys are not optional.
    static constexpr auto fields = record::fields(field("type", &R::type), field("kind", &R::kind),
                                                  field("detail", &R::detail), field("ts", &R::ts),
                                                  field("status", &R::status, omit_if_absent));
};

}  // namespace kestrova::record
