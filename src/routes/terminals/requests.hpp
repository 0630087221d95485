#pragma once

// Bodies of the terminal routes and messages of the terminal WebSocket.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "record/schema.hpp"

namespace kestrova::settings {

// POST /api/projects/{id}/terminals (optional body)
struct CreateTerminalRequest {
    std::optional<std::string> cwd;
};

// One client message; its key "type" names the kind.
struct WsClientMessage {
    struct Input {
        std::string data;
    };
    struct Submit {
        std::string data;
    };
    struct Resize {
        std::uint16_t cols = 0;
        std::uint16_t rows = 0;
    };
    struct SlashCommandPart {
        std::string args;
    };
    std::variant<Input, Submit, Resize, SlashCommandPart> message;
};

}  // namespace kestrova::settings

namespace kestrova::record {

template <>
struct Schema<settings::CreateTerminalRequest> {
    static constexpr std::string_view type_name = "CreateTerminalRequest";
    static constexpr auto fields = record::fields(field("cwd", &settings::CreateTerminalRequest::cwd));
};

template <>
struct TaggedSchema<settings::WsClientMessage> {
    static constexpr std::string_view type_name = "WsClientMessage";
    static constexpr std::string_view tag_key = "type";
    static constexpr std::array<std::string_view, 4> tags = {"input", "submit", "resize", "slash-command-part"};
    static constexpr auto variant = &settings::WsClientMessage::message;
};
template <>
struct Schema<settings::WsClientMessage::Input> {
    static constexpr std::string_view type_text = "struct variant WsClientMessage::Input";
    static constexpr auto fields = record::fields(field("data", &settings::WsClientMessage::Input::data, required));
};
template <>
struct Schema<settings::WsClientMessage::Submit> {
    static constexpr std::string_view type_text = "struct variant WsClientMessage::Submit";
    static constexpr auto fields = record::fields(field("data", &settings::WsClientMessage::Submit::data, required));
};
template <>
struct Schema<settings::WsClientMessage::Resize> {
    using R = settings::WsClientMessage::Resize;
    static constexpr std::string_view type_text = "struct variant WsClientMessage::Resize";
    static constexpr auto fields = record::fields(field("cols", &R::cols, required), field("rows", &R::rows, required));
};
template <>
struct Schema<settings::WsClientMessage::SlashCommandPart> {
    static constexpr std::string_view type_text = "struct variant WsClientMessage::SlashCommandPart";
    static constexpr auto fields = record::fields(
        field("args", &settings::WsClientMessage::SlashCommandPart::args, required));
};

}  // namespace kestrova::record
