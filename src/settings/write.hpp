#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "settings/app_settings.hpp"

namespace kestrova::settings {

// The text of `settings.json`: two-space pretty form, keys in document order,
// each absent value left out or written as null by its key's rule,
// `messagingBridges` never written, no line feed after the closing brace.
std::string write_settings_text(const AppSettings& s);

// The document as the settings routes answer it (compact JSON text): the file
// form without `accessKeyHash`, `sessionSecret`, `vapidPrivateKey` and
// `pushSubscriptions` (each taken out by moving the last key into its place),
// without the jump host's `password`, and without the encrypted copies of
// other secrets (commit-message key, database and tunnel passwords) and the
// claws' Telegram bot tokens.
std::string settings_answer_json(const AppSettings& s);
nlohmann::ordered_json settings_answer_value(const AppSettings& s);

}  // namespace kestrova::settings
