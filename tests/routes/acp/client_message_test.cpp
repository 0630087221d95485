/*
 * Checks how one text message from a client becomes a command. parse_client_message returns an
 * optional that is empty when the text is not a complete command of a known type, and as() unpacks
 * the kind a test expects. Strictness depends on the field: a missing required field refuses the
 * message, while a faulty image or an unclear permission outcome is smoothed over.
 */
#include <gtest/gtest.h>

#include "routes/acp/client_message.hpp"

namespace kestrova::routes::acp {
namespace {

using acp_manager::AcpCommand;
using acp_manager::PermissionOutcome;

// Returns a reference into the argument, which is often a temporary. Callers must copy the result
// or read it within the same expression, as the tests below do.
template <class T>
const T& as(const std::optional<AcpCommand>& command) {
    // Static, so that the reference is still valid after the return. ADD_FAILURE marks the test as
    // failed without leaving the function, which therefore needs something to return.
    static const T none{};
    if (!command || !std::holds_alternative<T>(command->value)) {
        ADD_FAILURE() << "not the expected command";
        return none;
    }
    return std::get<T>(command->value);
}

TEST(ClientMessage, MessagesThatAreNoCommand) {
    // Types are matched with their case, so "Cancel" is unknown. Values must be strings: true, 5
    // and null are refused, as is a permission response whose requestId is missing or a number.
    for (const char* text : {
             "",
             "not json",
             "[1]",
             R"("prompt")",
             R"({"type":"prompt","text":"a"} x)",
             R"({"text":"a"})",
             R"({"type":7})",
             R"({"type":"Cancel"})",
             R"({"type":"unknown"})",
             R"({"type":"prompt"})",
             R"({"type":"prompt","text":5})",
             R"({"type":"set_mode"})",
             R"({"type":"set_model","modelId":null})",
             R"({"type":"set_config_option","optionId":"o","value":true})",
             R"({"type":"set_config_option","value":"v"})",
             R"({"type":"permission_response","outcome":"selected","optionId":"allow"})",
             R"({"type":"permission_response","requestId":3})",
         })
        EXPECT_FALSE(parse_client_message(text)) << text;
}

TEST(ClientMessage, PromptsKeepTextAndTheWellFormedImages) {
    auto empty = as<AcpCommand::Prompt>(parse_client_message(R"({"type":"prompt","text":""})"));
    EXPECT_EQ(empty.text, "");
    EXPECT_TRUE(empty.images.empty());

    auto prompt = as<AcpCommand::Prompt>(parse_client_message(
        R"({"type":"prompt","text":"hi","images":[{"mimeType":"image/png","data":"AAAA"},{"data":"x"},7,)"
        R"({"mimeType":"image/gif","data":""}],"extra":1})"));
    EXPECT_EQ(prompt.text, "hi");
    // Two of the four images remain: the second has no mimeType and the third is no object. The
    // last is kept although its data is empty, so it moves up to index 1.
    ASSERT_EQ(prompt.images.size(), 2u);
    EXPECT_EQ(prompt.images[0].mime_type, "image/png");
    EXPECT_EQ(prompt.images[0].data, "AAAA");
    EXPECT_EQ(prompt.images[1].mime_type, "image/gif");

    // An images field that is not a list counts as no images, and the prompt itself survives.
    EXPECT_TRUE(
        as<AcpCommand::Prompt>(parse_client_message(R"({"type":"prompt","text":"hi","images":{}})")).images.empty());
}

TEST(ClientMessage, SettingsAndCancel) {
    EXPECT_TRUE(parse_client_message(R"({"type":"cancel","whatever":1})"));
    EXPECT_TRUE(std::holds_alternative<AcpCommand::Cancel>(parse_client_message(R"({"type":"cancel"})")->value));
    EXPECT_EQ(as<AcpCommand::SetMode>(parse_client_message(R"({"type":"set_mode","modeId":"ask"})")).mode_id, "ask");
    // An empty string is a valid modelId, whereas null is refused above.
    EXPECT_EQ(as<AcpCommand::SetModel>(parse_client_message(R"({"type":"set_model","modelId":""})")).model_id, "");
    auto option = as<AcpCommand::SetConfigOption>(
        parse_client_message(R"({"type":"set_config_option","optionId":"effort","value":"high"})"));
    EXPECT_EQ(option.option_id, "effort");
    EXPECT_EQ(option.value, "high");
}

TEST(ClientMessage, PermissionAnswers) {
    struct Case {
        const char* text;
        PermissionOutcome outcome;
        std::optional<std::string> option;
    };
    // A missing or empty outcome counts as cancelled, so an incomplete answer grants nothing. An
    // optionId of the wrong type is dropped without refusing the message, and a valid one is kept
    // even when the outcome is cancelled.
    for (const auto& c : std::vector<Case>{
             {R"({"type":"permission_response","requestId":"r1","outcome":"selected","optionId":"allow"})",
              PermissionOutcome::selected, "allow"},
             {R"({"type":"permission_response","requestId":"r1"})", PermissionOutcome::cancelled, std::nullopt},
             {R"({"type":"permission_response","requestId":"r1","outcome":"","optionId":5})",
              PermissionOutcome::cancelled, std::nullopt},
             {R"({"type":"permission_response","requestId":"r1","outcome":"cancelled","optionId":"allow"})",
              PermissionOutcome::cancelled, "allow"},
         }) {
        auto answer = as<AcpCommand::PermissionResponse>(parse_client_message(c.text));
        EXPECT_EQ(answer.request_id, "r1") << c.text;
        EXPECT_EQ(answer.outcome, c.outcome) << c.text;
        EXPECT_EQ(answer.option_id, c.option) << c.text;
    }
}

}  // namespace
}  // namespace kestrova::routes::acp
