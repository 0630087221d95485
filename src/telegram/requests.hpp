/*
 * Holds the parameters of the Bot API calls as plain structs, with Schema specialisations that
 * tell the record writer their JSON keys. The member names follow the API's own snake_case
 * spelling, and the keys must match it exactly. SendMessageRequest nests the keyboard types, so
 * writing one message walks through three schemas. Optional parameters are marked omit_if_absent,
 * which keeps them out of the request when unset.
 */
#pragma once

// The Bot API requests this server sends, one record per method's parameters.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "record/schema.hpp"

namespace kestrova::telegram {

struct GetMeRequest {};

struct GetUpdatesRequest {
    // The API treats updates below this id as confirmed and does not send them again; absent on a
    // first poll.
    std::optional<std::int64_t> offset;
    // Seconds the API may hold the call open while it waits for updates; 0 answers at once.
    std::uint32_t timeout = 0;
    std::vector<std::string> allowed_updates;
};

struct InlineKeyboardButton {
    std::string text;
    // Comes back unchanged when the button is pressed. The API takes 1 to 64 bytes, so a request
    // id placed in it has to stay short.
    std::string callback_data;
};

struct InlineKeyboardMarkup {
    // The outer list holds the rows from top to bottom, the inner ones the buttons from left to
    // right.
    std::vector<std::vector<InlineKeyboardButton>> inline_keyboard;
};

struct SendMessageRequest {
    std::int64_t chat_id = 0;
    std::string text;
    // "HTML" makes the API parse tags in the text; absent, the text is shown as it stands.
    std::optional<std::string> parse_mode;
    std::optional<InlineKeyboardMarkup> reply_markup;
};

struct AnswerCallbackQueryRequest {
    // Must be the id from the callback query being answered.
    std::string callback_query_id;
};

}  // namespace kestrova::telegram

namespace kestrova::record {

template <>
struct Schema<telegram::GetMeRequest> {
    static constexpr std::string_view type_name = "GetMeRequest";
    // No parameters, so the record writes as an empty object.
    static constexpr auto fields = record::fields();
};

template <>
struct Schema<telegram::GetUpdatesRequest> {
    using T = telegram::GetUpdatesRequest;
    static constexpr std::string_view type_name = "GetUpdatesRequest";
    static constexpr auto fields = record::fields(field("offset", &T::offset, omit_if_absent),
                                                  field("timeout", &T::timeout),
                                                  field("allowed_updates", &T::allowed_updates));
};

template <>
struct Schema<telegram::InlineKeyboardButton> {
    using T = telegram::InlineKeyboardButton;
    static constexpr std::string_view type_name = "InlineKeyboardButton";
    static constexpr auto fields = record::fields(field("text", &T::text), field("callback_data", &T::callback_data));
};

template <>
struct Schema<telegram::InlineKeyboardMarkup> {
    using T = telegram::InlineKeyboardMarkup;
    static constexpr std::string_view type_name = "InlineKeyboardMarkup";
    static constexpr auto fields = record::fields(field("inline_keyboard", &T::inline_keyboard));
};

template <>
struct Schema<telegram::SendMessageRequest> {
    using T = telegram::SendMessageRequest;
    static constexpr std::string_view type_name = "SendMessageRequest";
    // Aggregate initialisers elsewhere rely on the struct's member order, not on this list.
    static constexpr auto fields = record::fields(field("chat_id", &T::chat_id), field("text", &T::text),
                                                  field("parse_mode", &T::parse_mode, omit_if_absent),
                                                  field("reply_markup", &T::reply_markup, omit_if_absent));
};

template <>
struct Schema<telegram::AnswerCallbackQueryRequest> {
    using T = telegram::AnswerCallbackQueryRequest;
    static constexpr std::string_view type_name = "AnswerCallbackQueryRequest";
    static constexpr auto fields = record::fields(field("callback_query_id", &T::callback_query_id));
};

}  // namespace kestrova::record
