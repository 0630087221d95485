/*
 * Typed forms of what clients send: two HTTP bodies and one tagged socket message, each with the
 * schema it is read by. A socket frame's type value selects one alternative of the variant, whose
 * own Schema describes the remaining fields, and handle_input acts on the alternative held. Each
 * message kind therefore appears as a struct, a variant alternative, a tag and a Schema, and these
 * must change together.
 */
#pragma once

// Bodies of the terminal routes and the client messages of the terminal
// WebSocket.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "record/schema.hpp"

namespace kestrova::routes::terminals {

// POST /api/open-project-from-path
struct OpenProjectFromPathRequest {
    std::string path;
};

// POST /api/projects/{id}/terminals (optional body)
struct CreateTerminalRequest {
    // Absent, whether the whole body or just the key is missing, means the project's own folder is
    // used.
    std::optional<std::string> cwd;
};

// One client message; its key "type" names the kind.
struct WsClientMessage {
    struct Input {
        std::string data;
    };
    // Unlike Input, whose data is written to the terminal as it is, this goes through submit_text
    // with the configured delays, and is first recorded as a user message when the terminal has an
    // activity subscription.
    struct Submit {
        std::string data;
    };
    struct Resize {
        // cols comes first here, but TerminalManager::resize is called with rows first.
        std::uint16_t cols = 0;
        std::uint16_t rows = 0;
    };
    struct SlashCommandPart {
        std::string args;
    };
    std::variant<Input, Submit, Resize, SlashCommandPart> message;
};

}  // namespace kestrova::routes::terminals

namespace kestrova::record {

template <>
struct Schema<routes::terminals::OpenProjectFromPathRequest> {
    static constexpr std::string_view type_name = "OpenProjectFromPathRequest";
    static constexpr auto fields = record::fields(
        field("path", &routes::terminals::OpenProjectFromPathRequest::path, required));
};
template <>
struct Schema<routes::terminals::CreateTerminalRequest> {
    static constexpr std::string_view type_name = "CreateTerminalRequest";
    static constexpr auto fields = record::fields(field("cwd", &routes::terminals::CreateTerminalRequest::cwd));
};
template <>
struct TaggedSchema<routes::terminals::WsClientMessage> {
    static constexpr std::string_view type_name = "WsClientMessage";
    static constexpr std::string_view tag_key = "type";
    // Same order as the variant's alternatives: "resize" is at index 2, and so is Resize. A new
    // kind goes at the same position in both lists.
    static constexpr std::array<std::string_view, 4> tags = {"input", "submit", "resize", "slash-command-part"};
    static constexpr auto variant = &routes::terminals::WsClientMessage::message;
};
template <>
struct Schema<routes::terminals::WsClientMessage::Input> {
    static constexpr std::string_view type_text = "struct variant WsClientMessage::Input";
    static constexpr auto fields = record::fields(
        field("data", &routes::terminals::WsClientMessage::Input::data, required));
};
template <>
struct Schema<routes::terminals::WsClientMessage::Submit> {
    static constexpr std::string_view type_text = "struct variant WsClientMessage::Submit";
    static constexpr auto fields = record::fields(
        field("data", &routes::terminals::WsClientMessage::Submit::data, required));
};
template <>
struct Schema<routes::terminals::WsClientMessage::Resize> {
    using R = routes::terminals::WsClientMessage::Resize;
    static constexpr std::string_view type_text = "struct variant WsClientMessage::Resize";
    static constexpr auto fields = record::fields(field("cols", &R::cols, required), field("rows", &R::rows, required));
};
template <>
struct Schema<routes::terminals::WsClientMessage::SlashCommandPart> {
    static constexpr std::string_view type_text = "struct variant WsClientMessage::SlashCommandPart";
    static constexpr auto fields = record::fields(
        field("args", &routes::terminals::WsClientMessage::SlashCommandPart::args, required));
};

}  // namespace kestrova::record
