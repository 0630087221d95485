/*
 * Turns one text frame into a typed command by reading its type and then the members that type
 * needs. A required member that is missing or not a string yields no command, while optional parts
 * degrade: unusable images are left out of a prompt, and an unknown permission outcome counts as
 * cancelled. No state is kept between frames.
 */
#include "routes/acp/client_message.hpp"

#include "record/document.hpp"

namespace kestrova::routes::acp {

namespace {

using Json = nlohmann::ordered_json;
using acp_manager::AcpCommand;

// A missing key, a null and a number all come back as nullopt, but an empty string is a value and
// passes.
std::optional<std::string> text_member(const Json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Images with both a MIME type and data as strings; other elements are skipped.
std::vector<acp_manager::ImageAttachment> images_of(const Json& message) {
    std::vector<acp_manager::ImageAttachment> images;
    auto list = message.find("images");
    // Anything but an array counts as no images, so the prompt's text still goes through.
    if (list == message.end() || !list->is_array()) return images;
    for (const auto& element : *list) {
        if (!element.is_object()) continue;
        auto data = text_member(element, "data");
        auto mime_type = text_member(element, "mimeType");
        if (data && mime_type) images.push_back({std::move(*data), std::move(*mime_type)});
    }
    return images;
}

}  // namespace

std::optional<AcpCommand> parse_client_message(std::string_view text) {
    auto parsed = record::parse_document(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& message = *parsed;
    auto type_member = message.find("type");
    if (type_member == message.end()) return std::nullopt;
    // A type that is not a string becomes empty, matches no branch and falls through to the
    // nullopt at the end; calling get<std::string>() on a number would throw.
    std::string type = type_member->is_string() ? type_member->get<std::string>() : std::string();

    if (type == "prompt") {
        auto prompt_text = text_member(message, "text");
        if (!prompt_text) return std::nullopt;
        return AcpCommand::Prompt{std::move(*prompt_text), images_of(message)};
    }
    if (type == "cancel") return AcpCommand::Cancel{};
    if (type == "set_mode") {
        auto mode = text_member(message, "modeId");
        if (!mode) return std::nullopt;
        return AcpCommand::SetMode{std::move(*mode)};
    }
    if (type == "set_model") {
        auto model = text_member(message, "modelId");
        if (!model) return std::nullopt;
        return AcpCommand::SetModel{std::move(*model)};
    }
    if (type == "set_config_option") {
        auto option = text_member(message, "optionId");
        auto value = text_member(message, "value");
        // A value sent as true instead of "true" is not a string, so the whole message is dropped.
        if (!option || !value) return std::nullopt;
        return AcpCommand::SetConfigOption{std::move(*option), std::move(*value)};
    }
    if (type == "permission_response") {
        auto request = text_member(message, "requestId");
        if (!request) return std::nullopt;
        // An outcome other than "selected" (or none) dismisses the question.
        auto outcome = text_member(message, "outcome");
        // An absent outcome compares unequal to the literal, so it needs no test of its own.
        auto chosen = outcome == "selected" ? acp_manager::PermissionOutcome::selected
                                            : acp_manager::PermissionOutcome::cancelled;
        // The option id is passed on as it came, absent included, even when the outcome is
        // "selected".
        return AcpCommand::PermissionResponse{std::move(*request), chosen, text_member(message, "optionId")};
    }
    return std::nullopt;
}

}  // namespace kestrova::routes::acp
