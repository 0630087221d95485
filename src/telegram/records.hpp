/*
 * Describes the records of the Telegram bot checks and the chat listing, and how they map to JSON.
 * Plain structs hold the values; the Schema specialisations further down pair a JSON key with a
 * member pointer, and the record engine works from those pairs. A new member therefore needs an
 * entry in its Schema too, or it is neither read nor written.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "record/schema.hpp"

namespace kestrova::telegram {

// One chat that wrote to a bot.
struct TelegramChatInfo {
    std::int64_t id = 0;
    std::string chatType;
    // The four optional values are independent: a chat may carry some of them and lack the others.
    std::optional<std::string> firstName;
    std::optional<std::string> lastName;
    std::optional<std::string> username;
    std::optional<std::string> title;
};

// The answer of every bot token test: "botUsername" or "error", never both.
struct TelegramTestResult {
    // Starts as false, so a result that nobody filled in does not read as a success.
    bool ok = false;
    std::optional<std::string> botUsername;
    std::optional<std::string> error;
};

// Bodies of POST /api/telegram/test-token and POST /api/telegram/chats.
struct TestConnectionRequest {
    // Not optional, matching the required mark in the schema.
    std::string botToken;
    std::optional<std::string> proxyUrl;
};
struct FetchChatsRequest {
    std::string botToken;
    std::optional<std::string> proxyUrl;
};

// Body of the claw editor's bot checks: a bot not yet saved with a claw.
struct TelegramDraftRequest {
    // Optional here, unlike in the two requests above, so a draft without a token can still be
    // read and the handler can tell absent from empty.
    std::optional<std::string> botToken;
    std::optional<std::string> proxyUrl;
};

}  // namespace kestrova::telegram

namespace kestrova::record {

template <>
struct Schema<telegram::TelegramChatInfo> {
    using T = telegram::TelegramChatInfo;
    static constexpr std::string_view type_name = "TelegramChatInfo";
    // The optional names carry no omit_if_absent, unlike those of TelegramTestResult, so the
    // writer is not told to leave them out.
    static constexpr auto fields = record::fields(field("id", &T::id), field("chatType", &T::chatType),
                                                  field("firstName", &T::firstName), field("lastName", &T::lastName),
                                                  field("username", &T::username), field("title", &T::title));
};

template <>
struct Schema<telegram::TelegramTestResult> {
    using T = telegram::TelegramTestResult;
    static constexpr std::string_view type_name = "TelegramTestResult";
    // Absent members are left out of the answer: a success with a name has the keys "ok" and
    // "botUsername" and no "error".
    static constexpr auto fields = record::fields(field("ok", &T::ok),
                                                  field("botUsername", &T::botUsername, omit_if_absent),
                                                  field("error", &T::error, omit_if_absent));
};

template <>
struct Schema<telegram::TestConnectionRequest> {
    using T = telegram::TestConnectionRequest;
    static constexpr std::string_view type_name = "TestConnectionRequest";
    // A body without "botToken" is refused by the reader; "proxyUrl" may be missing.
    static constexpr auto fields = record::fields(field("botToken", &T::botToken, required),
                                                  field("proxyUrl", &T::proxyUrl));
};

template <>
struct Schema<telegram::FetchChatsRequest> {
    using T = telegram::FetchChatsRequest;
    static constexpr std::string_view type_name = "FetchChatsRequest";
    static constexpr auto fields = record::fields(field("botToken", &T::botToken, required),
                                                  field("proxyUrl", &T::proxyUrl));
};

template <>
struct Schema<telegram::TelegramDraftRequest> {
    using T = telegram::TelegramDraftRequest;
    static constexpr std::string_view type_name = "TelegramDraftRequest";
    // Neither key is marked required, so an empty object is a valid draft.
    static constexpr auto fields = record::fields(field("botToken", &T::botToken), field("proxyUrl", &T::proxyUrl));
};

}  // namespace kestrova::record
