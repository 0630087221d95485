/*
 * Shapes the JSON answers for a newly created tab and for a command-line program in a terminal,
 * pairing each struct with the schema that names its JSON keys.
 */
#pragma once

// Answers of the session-tab and command-line session routes.

#include <optional>
#include <string>

#include "record/schema.hpp"
#include "routes/terminals/answers.hpp"

namespace kestrova::routes::sessions {

struct CreatedSession {
    std::string sessionId;
};

// The shell information only when the terminal was started by this request.
struct SpawnedCliSession {
    // The spawn handler puts the same id here and in sessionId, because a tab and its terminal
    // share it.
    std::string terminalId;
    std::string sessionId;
    std::string command;
    std::optional<terminals::ShellInfo> shellInfo;
};

}  // namespace kestrova::routes::sessions

namespace kestrova::record {

template <>
struct Schema<routes::sessions::CreatedSession> {
    static constexpr std::string_view type_name = "CreatedSession";
    static constexpr auto fields = record::fields(field("sessionId", &routes::sessions::CreatedSession::sessionId));
};
template <>
struct Schema<routes::sessions::SpawnedCliSession> {
    using R = routes::sessions::SpawnedCliSession;
    static constexpr std::string_view type_name = "SpawnedCliSession";
    // Only shellInfo may be left out, since it stays empty when the spawn finds the terminal
    // already running.
    static constexpr auto fields = record::fields(field("terminalId", &R::terminalId),
                                                  field("sessionId", &R::sessionId), field("command", &R::command),
                                                  field("shellInfo", &R::shellInfo, omit_if_absent));
};

}  // namespace kestrova::record
